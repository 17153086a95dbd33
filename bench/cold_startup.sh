#!/usr/bin/env bash
# What a user meets when the application starts on a large library and is quit at once: the
# application (`cold_startup_driver app`: the notes window over a library of 1 to 4 KB notes with a
# history of edit commits) against a plain Qt program that shows the same notes by their first line
# from an ordinary SQLite file, decoded by the application's own decoder. Each run starts a fresh
# process of each in turn, on the offscreen platform unless QT_QPA_PLATFORM says otherwise, and
# measures the time from the process's start to the first paint of its list with notes in it, the
# time from the quit request to the end of the process, and the peak memory (`/usr/bin/time`).
# Prints the medians and the ratios (goals: paint within 1.5x, peak memory within 1.5x + 30 MiB,
# quit within 2x).
#   bench/cold_startup.sh <build dir> [runs] [notes] [commits]
# The libraries are built once under $TMPDIR (kept between invocations; remove cold_startup_* to
# rebuild them). The application's first start on a library captures its first backup: one start
# before the runs leaves it behind, as a second start of a user's would find it.
set -euo pipefail
build="${1:?usage: $0 <build dir> [runs] [notes] [commits]}"
runs="${2:-7}"
notes="${3:-10000}"
commits="${4:-1000}"
driver="$build/bench/cold_startup_driver"
[ -x "$driver" ] || { echo "no $driver: build target cold_startup_driver first" >&2; exit 1; }
dir="${TMPDIR:-/tmp}/cold_startup_${notes}_${commits}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

. "$(dirname "$0")/cold_common.sh"

if [ ! -s "$dir/notes-$notes.sqlite3" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  "$driver" make "$dir" "$notes" "$commits"
fi
library="$dir/notes-$notes.vaskmere"
settings="$dir/settings"
"$driver" app "$library" "$settings" > /dev/null 2>&1

# start <kind> <args...>: one process; prints "paint_ms quit_ms peak_kib".
start() {
  local began ended out memory
  memory=$(mktemp)
  began=$(date +%s%N)
  out=$(/usr/bin/time -f '%M' -o "$memory" "$driver" "$@" 2> /dev/null)
  ended=$(date +%s%N)
  awk -v began="$began" -v ended="$ended" -v peak="$(tail -n 1 "$memory")" '
    $1 == "painted" { painted = $2 } $1 == "quitting" { quitting = $2 }
    END { printf "%.1f %.1f %d\n", (painted - began) / 1e6, (ended - quitting) / 1e6, peak }' <<< "$out"
  rm -f "$memory"
}

declare -A paint=() quit=() peak=()
for ((r = 0; r < runs; r++)); do
  for kind in app plain; do
    if [ "$kind" = app ]; then read -r p q m < <(start app "$library" "$settings")
    else read -r p q m < <(start plain "$dir/notes-$notes.sqlite3"); fi
    paint[$kind]+="$p"$'\n'; quit[$kind]+="$q"$'\n'; peak[$kind]+="$m"$'\n'
  done
done

printf '%-6s %10s %10s %12s\n' '' 'paint ms' 'quit ms' 'peak MiB'
declare -A median_paint median_quit median_peak
for kind in app plain; do
  median_paint[$kind]=$(printf '%s' "${paint[$kind]}" | median)
  median_quit[$kind]=$(printf '%s' "${quit[$kind]}" | median)
  median_peak[$kind]=$(printf '%s' "${peak[$kind]}" | median)
  awk -v k="$kind" -v p="${median_paint[$kind]}" -v q="${median_quit[$kind]}" -v m="${median_peak[$kind]}" \
    'BEGIN { printf "%-6s %10.0f %10.0f %12.1f\n", k, p, q, m / 1024 }'
done
awk -v ap="${median_paint[app]}" -v pp="${median_paint[plain]}" -v aq="${median_quit[app]}" -v pq="${median_quit[plain]}" \
    -v am="${median_peak[app]}" -v pm="${median_peak[plain]}" 'BEGIN {
  printf "paint %.2fx (goal 1.5x), quit %.2fx (goal 2x), peak memory %.2fx, %.1f MiB over 1.5x the plain program (goal 30)\n",
    ap / pp, aq / pq, am / pm, (am - 1.5 * pm) / 1024 }'
