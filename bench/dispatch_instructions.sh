#!/usr/bin/env bash
# Instruction counts of the dispatch-sensitive workloads on our library and on the reference, with
# their ratio (ours / reference - 1). Callgrind counts only the workload loop, so the figures repeat
# exactly from run to run and setup is not in them.
#   bench/dispatch_instructions.sh <build dir> [workload ...]
set -euo pipefail
build="${1:?usage: $0 <build dir> [workload ...]}"
shift
driver="$build/bench/sqlite_workload_driver"
[ -x "$driver" ] || { echo "no $driver: build target sqlite_workload_driver first" >&2; exit 1; }
workloads=("$@")
[ "${#workloads[@]}" -gt 0 ] || workloads=(point_read range_scan full_scan insert)

queries_for() {
  case "$1" in
    point_read) echo 20000 ;;
    range_scan) echo 2000 ;;
    full_scan) echo 5 ;;
    insert) echo 20000 ;;
  esac
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no \
    --toggle-collect='bench::WorkloadRunner::run*' "$driver" "$1" "$2" "$3" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-12s %15s %15s %9s\n' workload vaskmere stock ratio
for workload in "${workloads[@]}"; do
  queries="$(queries_for "$workload")"
  ours="$(instructions vaskmere "$workload" "$queries")"
  stock="$(instructions stock "$workload" "$queries")"
  awk -v w="$workload" -v o="$ours" -v s="$stock" \
    'BEGIN { printf "%-12s %15d %15d %+8.2f%%\n", w, o, s, (o / s - 1) * 100 }'
done
