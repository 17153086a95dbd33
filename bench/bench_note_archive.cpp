// The note store's archive against library size and against the reference library, with notes of
// 1 to 4 KB, one in ten of them accented:
// - ArchiveOne / RestoreOne: one note archived (restored) through the store until its commit is
//   listed, with 100 and 10,000 notes; the other half of the round trip runs untimed.
// - ReadArchivedNotes: readArchivedNotes with 10,000 archived notes, against StockArchivedSelect,
//   one stock SELECT of the same rows with one decodeStored per row.
// Libraries are built once per process on the disk of TMPDIR.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/note_store/note_store.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "ready_store.h"
#include "document/semantic_document_codec.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "stock_notes_file.h"

namespace {

using pallimer::NoteDatabaseWorker;
using pallimer::NoteStore;
using platform::testing::awaitBlocking;
using namespace benchnotes;

DiskDir& disk() {
  static DiskDir dir("bench_note_archive_");
  return dir;
}

std::vector<document::Note> notes(int count) { return benchnotes::notes(count, Accents::everyTenthNote); }

// A library of noteCount notes, committed; with archived, every one of them archived.
std::string library(int noteCount, bool archived) {
  static std::map<std::pair<int, bool>, std::string> built;
  const auto key = std::make_pair(noteCount, archived);
  if (const auto found = built.find(key); found != built.end()) return found->second;
  platform::testing::coreApplication();
  const std::string path = disk().file("notes-" + std::to_string(noteCount) + (archived ? "-archived" : "") + ".vaskmere");
  auto worker = awaitBlocking(NoteDatabaseWorker::open(path));
  const auto list = notes(noteCount);
  awaitBlocking(worker->commitInitialContents(list, "Seed"));
  if (archived) {
    std::vector<document::Uuid> ids;
    for (const auto& n : list) ids.push_back(n.id);
    awaitBlocking(worker->archive(ids, "Archive all", {}));
  }
  built.emplace(key, path);
  return path;
}

// A ready store that archives and restores one note, waiting for each commit.
struct ArchivingStore : ReadyStore {
  using ReadyStore::ReadyStore;

  bool headIs(const std::string& message) const {
    return !store->commits().empty() && store->commits().front().message == message;
  }
  void archive(const document::Note& note) {
    store->deleteNotes({note.id}, std::nullopt);
    runUntil([&] { return store->list().pendingRemoval().empty() && headIs("Archive \u201C" + note.title() + "\u201D"); });
  }
  void restore(const document::Note& note) {
    bool answered = false;
    store->restore(document::ArchivedNote{note, {}, {}}, std::nullopt, [&](bool) { answered = true; });
    runUntil([&] { return answered && headIs("Restore \u201C" + note.title() + "\u201D"); });
  }
};

// The selected note, archived and restored in turn; one half is timed.
void archiveRoundTrip(benchmark::State& state, bool timingArchive) {
  ArchivingStore ready(library(static_cast<int>(state.range(0)), false));
  const document::Note target = *ready.store->list().selectedNote();
  for (auto _ : state) {
    if (!timingArchive) state.PauseTiming();
    ready.archive(target);
    if (!timingArchive) state.ResumeTiming();
    if (timingArchive) state.PauseTiming();
    ready.restore(target);
    if (timingArchive) state.ResumeTiming();
  }
}

void BM_ArchiveOne(benchmark::State& state) { archiveRoundTrip(state, true); }
BENCHMARK(BM_ArchiveOne)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RestoreOne(benchmark::State& state) { archiveRoundTrip(state, false); }
BENCHMARK(BM_RestoreOne)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadArchivedNotes(benchmark::State& state) {
  ArchivingStore ready(library(static_cast<int>(state.range(0)), true));
  for (auto _ : state) {
    std::optional<std::size_t> rows;
    [](NoteStore& store, std::optional<std::size_t>& rows) -> QCoro::Task<void> {
      auto read = co_await store.readArchivedNotes();
      rows = read.size();
    }(*ready.store, rows);
    runUntil([&] { return rows.has_value(); });
    if (*rows != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not every note was read");
  }
}
BENCHMARK(BM_ReadArchivedNotes)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StockArchivedSelect(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto file = stockNotesFile(disk().file("stock-archived-" + std::to_string(count) + ".sqlite3"), notes(count));
  execOrDie(file->api, file->db, "UPDATE notes SET archived_at = '2024-06-07T08:09:10Z'");
  for (auto _ : state) {
    SqlStmt* select = prepareOrDie(file->api, file->db,
                                   "SELECT id, document, created_at, updated_at, archived_at FROM notes WHERE "
                                   "archived_at IS NOT NULL ORDER BY archived_at DESC, id");
    std::size_t rows = 0;
    while (file->api.step(select) == 100) {
      const auto* json = reinterpret_cast<const char*>(file->api.column_text(select, 1));
      const auto bytes = static_cast<std::size_t>(file->api.column_bytes(select, 1));
      rows += document::SemanticDocumentCodec::decodeStored({json, bytes}).hasValue();
    }
    file->api.finalize(select);
    if (rows != static_cast<std::size_t>(count)) state.SkipWithError("not every row was decoded");
  }
}
BENCHMARK(BM_StockArchivedSelect)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
