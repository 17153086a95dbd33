#!/usr/bin/env bash
# What a user meets when a fresh process merges or reads a few rows of a table larger than the node
# cache: a 1e6-row table t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER) of about 120-byte rows, no
# index, 100 rows changed on main and 100 others on branch "theirs" (cold_process_driver diverged).
# Each run starts four fresh processes in turn: the open and close alone, one full scan, 100 lookups
# by key with 100 ranges of 20 rows (probes), and vask_merge('theirs') on a copy of the file made and
# flushed before the process starts. Prints the median wall time of each (from the open to the end of
# the close, as the driver measures it) and its ratio to the scan of the same runs, the median CPU
# time of the process (user and system: the merge's wall time also waits for its commit's fsync) and
# the peak memory; then the merge's time beyond the open as a share of the scan (goal: 2%).
#   bench/cold_merge.sh <build dir> [runs]
# The diverged file is built once under $TMPDIR (kept between invocations; remove cold_merge_* to
# rebuild it).
set -euo pipefail
build="${1:?usage: $0 <build dir> [runs]}"
runs="${2:-7}"
driver="$build/bench/cold_process_driver"
[ -x "$driver" ] || { echo "no $driver: build target cold_process_driver first" >&2; exit 1; }
dir="${TMPDIR:-/tmp}"
database="$dir/cold_merge_diverged.db"
scratch="$dir/cold_merge_scratch.db"

. "$(dirname "$0")/cold_common.sh"

if [ ! -s "$database" ]; then
  "$driver" vaskmere diverged "$database" >/dev/null
  # The first open after the build pays what a clean close leaves to the next one; not the case measured.
  "$driver" vaskmere open "$database" >/dev/null
fi
printf 'file size: %d MB\n' $(($(stat -c %s "$database") >> 20))

# One run of the workload: "<microseconds> <peak resident kilobytes> <CPU seconds>".
measure() {
  local out path="$database"
  out=$(mktemp)
  if [ "$1" = merge ]; then
    remove_database "$scratch"
    cp "$database" "$scratch"
    sync "$scratch"  # or the merge's first fsync writes the whole copy back to the disk
    path="$scratch"
  fi
  /usr/bin/time -o "$out" -f '%M %U %S' "$driver" vaskmere "$1" "$path" | tail -1 | tr '\n' ' '
  awk '{ print $1, $2 + $3 }' "$out"
  rm -f "$out"
}

workloads=(open scan probes merge)
declare -A times=() peaks=() cpus=()
for ((r = 0; r < runs; r++)); do
  for workload in "${workloads[@]}"; do
    read -r micros rss cpu < <(measure "$workload")
    times[$workload]+="$micros"$'\n'
    peaks[$workload]+="$rss"$'\n'
    cpus[$workload]+="$cpu"$'\n'
  done
done
scan=$(printf '%s' "${times[scan]}" | median)
printf '%-8s %10s %12s %10s %10s\n' workload 'wall ms' 'of a scan' 'CPU ms' 'peak MiB'
for workload in "${workloads[@]}"; do
  ms=$(printf '%s' "${times[$workload]}" | median)
  cpu=$(printf '%s' "${cpus[$workload]}" | median)
  rss=$(printf '%s' "${peaks[$workload]}" | sort -n | tail -1)
  awk -v w="$workload" -v t="$ms" -v s="$scan" -v c="$cpu" -v m="$rss" \
    'BEGIN { printf "%-8s %10.1f %11.1f%% %10.0f %10.1f\n", w, t / 1000, 100 * t / s, c * 1000, m / 1024 }'
done
open=$(printf '%s' "${times[open]}" | median)
merge=$(printf '%s' "${times[merge]}" | median)
awk -v o="$open" -v m="$merge" -v s="$scan" \
  'BEGIN { printf "merge beyond the open: %.1f ms, %.1f%% of a scan (goal: 2%%)\n", (m - o) / 1000, 100 * (m - o) / s }'
remove_database "$scratch"
