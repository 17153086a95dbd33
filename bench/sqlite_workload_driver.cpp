// Runs one workload a fixed number of times on one library, for instruction counts under
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='bench::WorkloadRunner::run*'
// with the arguments <vaskmere|stock> <workload> <queries>.
// bench/dispatch_instructions.sh runs it for every workload on both libraries and prints the ratios.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sqlite_workloads.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <vaskmere|stock> <point_read|range_scan|full_scan|insert> <queries>\n", argv[0]);
    return 2;
  }
  const std::string_view library = argv[1];
  const auto workload = bench::workloadNamed(argv[2]);
  const long long queries = std::atoll(argv[3]);
  if ((library != "vaskmere" && library != "stock") || !workload || queries <= 0) {
    std::fprintf(stderr, "%s: unknown library or workload, or no queries\n", argv[0]);
    return 2;
  }
  bench::WorkloadRunner runner(library == "stock" ? stockSqliteApi() : engineSqliteApi(), *workload);
  runner.run(queries);
  return 0;
}
