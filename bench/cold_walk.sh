#!/usr/bin/env bash
# The validation the application runs at every start, part by part, each in a fresh process
# (`cold_walk_driver`): walk (PRAGMA integrity_check over the whole history), rows (every note read),
# beside (both at once, as the validator runs them) and read (the file read once, what the walk is
# held to). Runs the builds given in turn, one run of each per round, so that the machine's load
# spreads evenly over them, and prints per build and workload the median, the range and the peak
# memory of the process.
#   bench/cold_walk.sh <library> <runs> <build dir> [build dir ...]
# Give it a copy of a library (bench/cold_startup.sh makes one under $TMPDIR): the application takes
# a lock on the file it opens. WORKLOADS="walk rows" picks workloads.
set -euo pipefail
library="${1:?usage: $0 <library> <runs> <build dir> [build dir ...]}"
runs="${2:?usage: $0 <library> <runs> <build dir> [build dir ...]}"
shift 2
builds=("$@")
[ "${#builds[@]}" -gt 0 ] || { echo "no build dir given" >&2; exit 1; }
for build in "${builds[@]}"; do
  [ -x "$build/bench/cold_walk_driver" ] || { echo "no $build/bench/cold_walk_driver: build target cold_walk_driver first" >&2; exit 1; }
done
read -r -a workloads <<< "${WORKLOADS:-walk rows beside read}"

. "$(dirname "$0")/cold_common.sh"

# One run: "<microseconds> <peak resident kilobytes>".
measure() {
  local out
  out=$(mktemp)
  /usr/bin/time -o "$out" -f %M "$1/bench/cold_walk_driver" "$2" "$library" | tr '\n' ' '
  cat "$out"
  rm -f "$out"
}

printf 'file size %d MB\n' $(($(stat -c %s "$library") >> 20))
printf '%-8s %-40s %10s %20s %10s\n' workload build 'median ms' 'range ms' 'peak MiB'
for workload in "${workloads[@]}"; do
  declare -A times=() peaks=()
  for ((r = 0; r < runs; r++)); do
    for build in "${builds[@]}"; do
      read -r micros rss < <(measure "$build" "$workload")
      times[$build]+="$micros"$'\n'
      peaks[$build]+="$rss"$'\n'
    done
  done
  for build in "${builds[@]}"; do
    sorted=$(printf '%s' "${times[$build]}" | sort -n)
    awk -v w="$workload" -v b="$build" -v m="$(printf '%s\n' "$sorted" | median)" \
      -v lo="$(printf '%s\n' "$sorted" | head -1)" -v hi="$(printf '%s\n' "$sorted" | tail -1)" \
      -v p="$(printf '%s' "${peaks[$build]}" | sort -n | tail -1)" \
      'BEGIN { printf "%-8s %-40s %10.1f %9.1f-%-10.1f %10.1f\n", w, b, m / 1000, lo / 1000, hi / 1000, p / 1024 }'
  done
  unset times peaks
done
