#!/usr/bin/env bash
# What a user meets at every application start and every command-line query: each workload in a
# fresh process with default settings, on a 1e6-row table t(id INTEGER PRIMARY KEY, v TEXT, n
# INTEGER) with an index on n, on our library (a versioned file) and on the reference (a stock
# file). Prints the median time of each over the runs (from the open to the end of the close, as
# the driver measures it: starting a process costs both libraries the same and varies with the
# machine's load), the ratio, and the peak memory of the process.
# The writing workloads run on a scratch file made again before each run: create (the table's
# 1e6-row INSERT ... SELECT and CREATE INDEX on n in one transaction) and load (the insert alone) on
# a new file, index (CREATE INDEX alone) on a copy of a file holding the loaded table.
#   bench/cold_process.sh <build dir> [runs] [workload ...]
# The databases are built once under $TMPDIR (kept between invocations; remove cold_process_* to
# rebuild them). The runs of the two libraries alternate so that the machine's load spreads evenly.
set -euo pipefail
build="${1:?usage: $0 <build dir> [runs] [workload ...]}"
runs="${2:-7}"
shift $(($# >= 2 ? 2 : 1))
driver="$build/bench/cold_process_driver"
[ -x "$driver" ] || { echo "no $driver: build target cold_process_driver first" >&2; exit 1; }
workloads=("$@")
[ "${#workloads[@]}" -gt 0 ] || workloads=(open scans lookups cached_scans count)
dir="${TMPDIR:-/tmp}"
declare -A database=([vaskmere]="$dir/cold_process_versioned.db" [stock]="$dir/cold_process_stock.db")
declare -A loaded=([vaskmere]="$dir/cold_process_versioned_loaded.db" [stock]="$dir/cold_process_stock_loaded.db")
scratch="$dir/cold_process_scratch.db"

. "$(dirname "$0")/cold_common.sh"

# The file a run of the workload works on, made ready for it.
prepare() {
  case "$2" in
    create | load) remove_database "$scratch"; echo "$scratch" ;;
    index) remove_database "$scratch"; cp "${loaded[$1]}" "$scratch"; echo "$scratch" ;;
    *) echo "${database[$1]}" ;;
  esac
}

for library in vaskmere stock; do
  if [ ! -s "${database[$library]}" ]; then
    "$driver" "$library" create "${database[$library]}" >/dev/null
    # The first open after the build pays what a clean close leaves to the next one; this is not
    # the case measured.
    "$driver" "$library" open "${database[$library]}" >/dev/null
  fi
  if [[ " ${workloads[*]} " == *" index "* && ! -s "${loaded[$library]}" ]]; then
    "$driver" "$library" load "${loaded[$library]}" >/dev/null
    "$driver" "$library" open "${loaded[$library]}" >/dev/null
  fi
done
printf 'file sizes: versioned %d MB, stock %d MB\n' \
  $(($(stat -c %s "${database[vaskmere]}") >> 20)) $(($(stat -c %s "${database[stock]}") >> 20))

# One run: "<microseconds> <peak resident kilobytes>".
measure() {
  local out path
  out=$(mktemp)
  path=$(prepare "$1" "$2")
  /usr/bin/time -o "$out" -f %M "$driver" "$1" "$2" "$path" | tail -1 | tr '\n' ' '
  cat "$out"
  rm -f "$out"
}

printf '%-13s %12s %12s %8s %12s %12s\n' workload 'ours ms' 'stock ms' ratio 'ours MiB' 'stock MiB'
for workload in "${workloads[@]}"; do
  declare -A times=() peaks=()
  for ((r = 0; r < runs; r++)); do
    for library in vaskmere stock; do
      read -r micros rss < <(measure "$library" "$workload")
      times[$library]+="$micros"$'\n'
      peaks[$library]+="$rss"$'\n'
    done
  done
  ours=$(printf '%s' "${times[vaskmere]}" | median)
  stock=$(printf '%s' "${times[stock]}" | median)
  ours_rss=$(printf '%s' "${peaks[vaskmere]}" | sort -n | tail -1)
  stock_rss=$(printf '%s' "${peaks[stock]}" | sort -n | tail -1)
  awk -v w="$workload" -v o="$ours" -v s="$stock" -v om="$ours_rss" -v sm="$stock_rss" \
    'BEGIN { printf "%-13s %12.1f %12.1f %8.2f %12.1f %12.1f\n", w, o / 1000, s / 1000, o / s, om / 1024, sm / 1024 }'
  unset times peaks
done
remove_database "$scratch"
