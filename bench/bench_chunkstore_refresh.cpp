// How a reader catches up with another connection's commit in a store of range(0) chunks: replaying
// the appended tail against reopening the file, the cost a refresh saves on every foreign commit.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chunkstore/refresh/chunk_store_refresh.h"
#include "lock_fixture.h"

namespace {

enum class Catchup { kTailReplay, kReload };

void catchUp(benchmark::State& state, Catchup how) {
  TempDir dir;
  const std::string path = dir.file("bench.db");
  std::vector<std::string> chunks;
  for (int64_t i = 0; i < state.range(0); ++i) chunks.push_back("existing chunk " + std::to_string(i));
  OpenedStore writer(path);
  if (commitBranches(writer.get(), {"main"}, "base", chunks) != SQLITE_OK) return state.SkipWithError("seed");
  OpenedStore reader(path);
  int commit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string label = "commit " + std::to_string(++commit);
    const int rc = commitBranches(writer.get(), {"main"}, label, {"row of " + label, "node of " + label});
    reader->forceReload = how == Catchup::kReload;
    state.ResumeTiming();
    int changed = 0;
    if (rc != SQLITE_OK || chunkStoreRefreshIfChanged(reader.get(), &changed) != SQLITE_OK || changed == 0) {
      return state.SkipWithError("refresh");
    }
  }
  state.counters["reloads"] = static_cast<double>(reader->reloadCount);
}

void BM_RefreshTailReplay(benchmark::State& state) { catchUp(state, Catchup::kTailReplay); }
void BM_RefreshFullReload(benchmark::State& state) { catchUp(state, Catchup::kReload); }
BENCHMARK(BM_RefreshTailReplay)->Arg(1000)->Arg(100000);
BENCHMARK(BM_RefreshFullReload)->Arg(1000)->Arg(100000);

}  // namespace
