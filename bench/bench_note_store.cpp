// The note store against the reference library in the same run, with 10,000 notes of 1 to 4 KB, one
// in ten of them accented:
// - SearchKeystroke: filteredNotes after one more typed character, against one stock SELECT of the
//   same rows; SearchFirstQueryAfterLoad folds every note once (the first query after a load).
// - StartupToReady: opening a library of 10,000 notes and 1,000 commits until the store is ready,
//   against the stock SELECT with one decodeStored per row; LibraryValidation is the validator's
//   share of an open.
// - EditSaveAutocommit: one edit, its save and its autocommit, with 100, 10,000 and 50,000 notes;
//   save_main_cpu_ms and commit_main_cpu_ms are the main thread's CPU time per save and per commit,
//   from the timer that starts it to its result applied.
// Libraries are built once per process on the disk of TMPDIR.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/library_backup/library_recovery_validator.h"
#include "app/note_store/note_search.h"
#include "app/note_store/note_store.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "ready_store.h"
#include "stock_notes_file.h"
#include "thread_cpu_time.h"
#include "document/semantic_document_codec.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "sqlite_api.h"

namespace {

using pallimer::NoteDatabaseWorker;
using pallimer::NoteStore;
using platform::testing::awaitBlocking;

DiskDir& disk() {
  static DiskDir dir("bench_note_store_");
  return dir;
}

using namespace benchnotes;

document::Note note(int n, int revision = 0) { return benchnotes::note(n, revision, Accents::everyTenthNote); }
std::vector<document::Note> notes(int count) { return benchnotes::notes(count, Accents::everyTenthNote); }

// A library with the notes and at least commitCount commits, each after the seed editing one note.
std::string library(int noteCount, int commitCount) {
  static std::map<std::pair<int, int>, std::string> built;
  const auto key = std::make_pair(noteCount, commitCount);
  if (const auto found = built.find(key); found != built.end()) return found->second;
  platform::testing::coreApplication();
  const std::string path =
      disk().file("notes-" + std::to_string(noteCount) + "-" + std::to_string(commitCount) + ".vaskmere");
  auto worker = awaitBlocking(NoteDatabaseWorker::open(path));
  auto list = notes(noteCount);
  awaitBlocking(worker->commitInitialContents(list, "Seed"));
  for (int c = static_cast<int>(awaitBlocking(worker->commits()).size()); c < commitCount; ++c) {
    list[c % noteCount] = note(c % noteCount, c);
    awaitBlocking(worker->commit(list, "Edit " + std::to_string(c), false));
  }
  built.emplace(key, path);
  return path;
}

// The same rows in an ordinary SQLite file of the reference library.
std::unique_ptr<StockFile> stockFile(int noteCount) {
  return stockNotesFile(disk().file("stock-" + std::to_string(noteCount) + ".sqlite3"), notes(noteCount));
}

// One SELECT of every row; with decode, one decodeStored per row as well.
template <bool kDecode>
void stockSelect(benchmark::State& state) {
  const auto file = stockFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SqlStmt* select = prepareOrDie(file->api, file->db,
                                   "SELECT id, document, created_at, updated_at FROM notes ORDER BY updated_at DESC");
    std::size_t rows = 0;
    while (file->api.step(select) == 100) {
      const auto* json = reinterpret_cast<const char*>(file->api.column_text(select, 1));
      const auto bytes = static_cast<std::size_t>(file->api.column_bytes(select, 1));
      if constexpr (kDecode) {
        rows += document::SemanticDocumentCodec::decodeStored({json, bytes}).hasValue();
      } else {
        rows += bytes > 0;
      }
    }
    file->api.finalize(select);
    benchmark::DoNotOptimize(rows);
  }
}

void BM_StockSelect(benchmark::State& state) { stockSelect<false>(state); }
BENCHMARK(BM_StockSelect)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StockSelectAndDecode(benchmark::State& state) { stockSelect<true>(state); }
BENCHMARK(BM_StockSelectAndDecode)->Arg(10000)->Unit(benchmark::kMillisecond);

// Alternates between a query and the same query with one more character, as typing and deleting.
void BM_SearchKeystroke(benchmark::State& state) {
  ReadyStore ready(library(static_cast<int>(state.range(0)), 3));
  ready.store->list().setQuery("cafe");
  benchmark::DoNotOptimize(ready.store->list().filteredNotes().size());
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    ready.store->list().setQuery(longer ? "cafe " : "cafe");
    benchmark::DoNotOptimize(ready.store->list().filteredNotes().size());
  }
}
BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SearchFirstQueryAfterLoad(benchmark::State& state) {
  const auto list = notes(static_cast<int>(state.range(0)));
  const std::string query = pallimer::NoteSearch::foldedQuery("cafe");
  for (auto _ : state) {
    pallimer::NoteSearch search;
    std::size_t found = 0;
    for (const auto& n : list) found += search.matches(n, query);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SearchFirstQueryAfterLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StartupToReady(benchmark::State& state) {
  const std::string path = library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    ReadyStore ready(path);
    benchmark::DoNotOptimize(ready.store->list().notes().size());
    state.PauseTiming();
    ready.store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToReady)->Args({10000, 1000})->Unit(benchmark::kMillisecond);

void BM_LibraryValidation(benchmark::State& state) {
  const QUrl url = QUrl::fromLocalFile(
      QString::fromStdString(library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))));
  for (auto _ : state) benchmark::DoNotOptimize(pallimer::LibraryRecoveryValidator::validate(url).noteCount);
}
BENCHMARK(BM_LibraryValidation)->Args({10000, 1000})->Unit(benchmark::kMillisecond);

// Runs the loop until done holds, asleep while nothing is queued, so that the main thread's CPU time
// is its own work: runUntil's processEvents with a time limit polls while it waits.
void sleepUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// One edit of the middle note, its save half a second later and the autocommit eighteen seconds
// after it, each waited for.
void BM_EditSaveAutocommit(benchmark::State& state) {
  ReadyStore ready(library(static_cast<int>(state.range(0)), 3));
  NoteStore& store = *ready.store;
  const document::Uuid id = noteID(static_cast<int>(state.range(0)) / 2);
  const std::string text = store.list().notes()[*store.list().index(id)].document.plainText();
  int revision = 0;
  double saveCPU = 0;
  double commitCPU = 0;
  for (auto _ : state) {
    const std::size_t commits = store.commits().size();
    const std::string head = store.commits().empty() ? std::string() : store.commits().front().hash;
    store.updateDocument(id, document::SemanticDocument::legacy(std::to_string(++revision) + text, id), std::nullopt);
    double started = bench::threadCpuMilliseconds();
    ready.clock.advance(std::chrono::milliseconds(500));
    sleepUntil([&] { return store.persistence().hasUncommittedChanges(); });
    saveCPU += bench::threadCpuMilliseconds() - started;
    started = bench::threadCpuMilliseconds();
    ready.clock.advance(std::chrono::seconds(18));
    sleepUntil([&] { return !store.persistence().hasUncommittedChanges() && store.commits().front().hash != head; });
    commitCPU += bench::threadCpuMilliseconds() - started;
    benchmark::DoNotOptimize(commits);
  }
  state.counters["save_main_cpu_ms"] = benchmark::Counter(saveCPU, benchmark::Counter::kAvgIterations);
  state.counters["commit_main_cpu_ms"] = benchmark::Counter(commitCPU, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EditSaveAutocommit)->Arg(100)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
