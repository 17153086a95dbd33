// Keeping a library compact with the application's rule. `BM_SizeUnderTheRule`: 1,000 saves of one
// note of a 1,000-note library with the application's statement and a commit every 20, the worker's
// collection checked after every commit as the store runs it; `size_ratio` is the file against the
// engine's compacted copy of the same library at the end (goal: at most 2). `BM_Collection`: one
// collection of a 10,000-note library with 1,000 commits and 1,000 saves' garbage on the worker, and
// `max_main_gap_ms`, the longest wait between two ticks of the main thread meanwhile (goal: under
// 50 ms). Libraries are built on the disk of TMPDIR.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/note_database/note_database_worker.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "tick_gaps.h"

namespace {

using pallimer::LibraryCompactionRule;
using pallimer::LibraryFileState;
using pallimer::NoteDatabaseWorker;
using platform::testing::awaitBlocking;
using namespace benchnotes;

DiskDir& disk() {
  static DiskDir dir("bench_library_compaction_");
  return dir;
}

std::uint64_t compactedCopySize(const std::string& path) {
  const std::string copy = path + ".compact";
  std::filesystem::remove(copy);
  pallimer::Vaskmere(path).execute("VACUUM INTO '" + copy + "'");
  const auto size = std::filesystem::file_size(copy);
  std::filesystem::remove(copy);
  return size;
}

// Saves note 0 `saves` times, committing every `savesPerCommit`; with the rule in force the worker
// collects after a commit when the rule finds the file grown. The number of collections.
int edit(NoteDatabaseWorker& worker, std::vector<document::Note>& list, int saves, int savesPerCommit, bool rule) {
  std::optional<LibraryFileState> lastCollected;
  int collections = 0;
  for (int save = 1; save <= saves; ++save) {
    list[0] = note(0, save);
    awaitBlocking(worker.save(list, false));
    if (save % savesPerCommit != 0) continue;
    awaitBlocking(worker.commit(list, "Edit notes", false));
    if (!rule) continue;
    const auto outcome = awaitBlocking(worker.compact(LibraryCompactionRule{lastCollected}));
    if (outcome.after) lastCollected = outcome.after, ++collections;
  }
  return collections;
}

void BM_SizeUnderTheRule(benchmark::State& state) {
  platform::testing::coreApplication();
  for (auto _ : state) {
    const std::string path = disk().file("rule.vaskmere");
    std::filesystem::remove(path);
    auto worker = awaitBlocking(NoteDatabaseWorker::open(path));
    auto list = notes(1000);
    awaitBlocking(worker->commitInitialContents(list, "Seed"));
    const int collections = edit(*worker, list, 1000, 20, true);
    worker.reset();
    const double size = static_cast<double>(std::filesystem::file_size(path));
    const double compact = static_cast<double>(compactedCopySize(path));
    state.counters["file_mb"] = size / 1e6;
    state.counters["compact_mb"] = compact / 1e6;
    state.counters["size_ratio"] = size / compact;
    state.counters["collections"] = collections;
  }
}
BENCHMARK(BM_SizeUnderTheRule)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 notes, 1,000 commits each editing one note, then 1,000 saves of one note uncommitted.
const std::string& grownLibrary() {
  static const std::string path = [] {
    const std::string built = disk().file("grown.vaskmere");
    auto worker = awaitBlocking(NoteDatabaseWorker::open(built));
    auto list = notes(10'000);
    awaitBlocking(worker->commitInitialContents(list, "Seed"));
    for (int c = 1; c < 1000; ++c) {
      list[c] = note(c, c);
      awaitBlocking(worker->commit(list, "Edit " + std::to_string(c), false));
    }
    edit(*worker, list, 1000, 1001, false);
    return built;
  }();
  return path;
}

void BM_Collection(benchmark::State& state) {
  platform::testing::coreApplication();
  const std::string& source = grownLibrary();
  const std::string path = disk().file("collected.vaskmere");
  double longestGap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    auto worker = awaitBlocking(NoteDatabaseWorker::open(path));
    TickGaps gaps;
    gaps.start();
    state.ResumeTiming();
    const auto outcome = awaitBlocking(worker->compact(LibraryCompactionRule{}));
    state.PauseTiming();
    longestGap = std::max(longestGap, gaps.longestMilliseconds());
    state.counters["before_mb"] = static_cast<double>(outcome.before.size) / 1e6;
    state.counters["after_mb"] = outcome.after ? static_cast<double>(outcome.after->size) / 1e6 : 0;
    worker.reset();
    state.ResumeTiming();
  }
  state.counters["max_main_gap_ms"] = longestGap;
}
BENCHMARK(BM_Collection)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
