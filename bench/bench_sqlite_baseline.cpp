// The same SQL workloads through our library and through the unpatched reference. The per-library
// benchmarks run once per library (argument 0 = vaskmere, 1 = stock); the Ratio benchmarks run both
// libraries in alternating batches and report ours / reference as the counter "ratio", the figure the
// btree dispatch is held to on stock files (at most 1.03). Instruction counts, which repeat exactly
// from run to run, come from bench/dispatch_instructions.sh.
#include <benchmark/benchmark.h>

#include "alternating_batches.h"
#include "sqlite_workloads.h"

namespace {

using bench::Workload;
using bench::WorkloadRunner;

const SqliteApi& apiFor(const benchmark::State& state) {
  return state.range(0) == 0 ? engineSqliteApi() : stockSqliteApi();
}

void BM_BulkInsert(benchmark::State& state) {
  const auto& api = apiFor(state);
  state.SetLabel(api.name);
  for (auto _ : state) {
    bench::Database d(api, "bulk");
    d.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    d.insertRows(0, state.range(1));
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_BulkInsert)->ArgsProduct({{0, 1}, {100000}})->Unit(benchmark::kMillisecond);

// Queries per timed batch: enough that a batch is well above the clock's resolution.
int64_t batchOf(Workload workload) {
  switch (workload) {
    case Workload::PointRead:
    case Workload::Insert:
      return 1000;
    case Workload::RangeScan:
      return 100;
    case Workload::FullScan:
      break;
  }
  return 1;
}

void runOneLibrary(benchmark::State& state, Workload workload) {
  const auto& api = apiFor(state);
  state.SetLabel(api.name);
  WorkloadRunner runner(api, workload);
  const int64_t batch = batchOf(workload);
  for (auto _ : state) runner.run(batch);
  state.SetItemsProcessed(state.iterations() * batch * runner.rowsPerQuery());
}

// Our library's time is the benchmark's time; the reference runs the same batch right after it.
void runRatio(benchmark::State& state, Workload workload) {
  WorkloadRunner ours(engineSqliteApi(), workload);
  WorkloadRunner reference(stockSqliteApi(), workload);
  const int64_t batch = batchOf(workload);
  bench::alternateBatches(state, [&] { ours.run(batch); }, [&] { reference.run(batch); });
  state.SetItemsProcessed(state.iterations() * batch * ours.rowsPerQuery());
}

void BM_PointRead(benchmark::State& state) { runOneLibrary(state, Workload::PointRead); }
void BM_RangeScan(benchmark::State& state) { runOneLibrary(state, Workload::RangeScan); }
void BM_FullScan(benchmark::State& state) { runOneLibrary(state, Workload::FullScan); }
void BM_Insert(benchmark::State& state) { runOneLibrary(state, Workload::Insert); }
BENCHMARK(BM_PointRead)->Arg(0)->Arg(1);
BENCHMARK(BM_RangeScan)->Arg(0)->Arg(1);
BENCHMARK(BM_FullScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert)->Arg(0)->Arg(1);

void BM_PointReadRatio(benchmark::State& state) { runRatio(state, Workload::PointRead); }
void BM_RangeScanRatio(benchmark::State& state) { runRatio(state, Workload::RangeScan); }
void BM_FullScanRatio(benchmark::State& state) { runRatio(state, Workload::FullScan); }
void BM_InsertRatio(benchmark::State& state) { runRatio(state, Workload::Insert); }
BENCHMARK(BM_PointReadRatio)->UseManualTime();
BENCHMARK(BM_RangeScanRatio)->UseManualTime();
BENCHMARK(BM_FullScanRatio)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRatio)->UseManualTime();

}  // namespace
