// The note database's main road against the reference library in the same run: loading every note
// against one stock SELECT of the same rows with one decode per row; saving and committing one
// edited note in libraries of 100, 10,000 and 50,000 notes against a durable one-row upsert on a stock file;
// and opening a library through the worker with 1 and 1,000 commits; the file's growth per save
// and per commit of a 190 KB note. History reads in libraries of 1,000 commits: the scratch copy
// against a plain file copy, one note's history at 100 and 10,000 notes, a reader connection's open
// against one on a library of one commit, retiring one blank note at 100 and 10,000 notes, fallback
// documents of 1 and 500 notes, and a backup snapshot against a plain copy with fsync.
// Libraries are built once per process, on first use, on the disk of TMPDIR; notes hold 1 to 4 KB
// of text.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/note_database_worker.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "stock_notes_file.h"
#include "document/semantic_document_codec.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "sqlite_api.h"

namespace {

using pallimer::NoteDatabase;
using pallimer::NoteDatabaseWorker;
using platform::testing::awaitBlocking;

DiskDir& disk() {
  static DiskDir dir("bench_note_database_");
  return dir;
}

using namespace benchnotes;

std::string library(int noteCount, int commitCount) {
  static std::map<std::pair<int, int>, std::string> built;
  const auto key = std::make_pair(noteCount, commitCount);
  if (const auto found = built.find(key); found != built.end()) return found->second;
  const std::string path =
      disk().file("notes-" + std::to_string(noteCount) + "-" + std::to_string(commitCount) + ".vaskmere");
  NoteDatabase db(path);
  auto list = notes(noteCount);
  db.commitInitialContents(list, {}, "Seed");
  // The open and the seed made three commits; each further one edits one note.
  for (int c = 3; c < commitCount; ++c) {
    auto previous = list;
    list[c % noteCount] = note(c % noteCount, c);
    db.db().execute("BEGIN IMMEDIATE");
    db.syncUnlocked(list, previous);
    db.db().execute("COMMIT");
    db.commitIfChanged("Edit " + std::to_string(c));
  }
  built.emplace(key, path);
  return path;
}

constexpr const char* kStockUpsert =
    "INSERT INTO notes (id, document, created_at, updated_at, archived_at) VALUES (?, ?, ?, ?, NULL) ON "
    "CONFLICT(id) DO UPDATE SET document = excluded.document, updated_at = excluded.updated_at";

// The same rows in an ordinary SQLite file of the reference library.
std::unique_ptr<StockFile> stockFile(int noteCount) {
  return stockNotesFile(disk().file("stock-" + std::to_string(noteCount) + ".sqlite3"), notes(noteCount));
}

std::unique_ptr<NoteDatabaseWorker> openWorker(const std::string& path) {
  platform::testing::coreApplication();
  return awaitBlocking(NoteDatabaseWorker::open(path));
}

void BM_LoadState(benchmark::State& state) {
  const auto worker = openWorker(library(static_cast<int>(state.range(0)), 3));
  for (auto _ : state) benchmark::DoNotOptimize(awaitBlocking(worker->loadState()).notes.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadState)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StockSelectAndDecode(benchmark::State& state) {
  const auto file = stockFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SqlStmt* select = prepareOrDie(file->api, file->db,
                                   "SELECT id, document, created_at, updated_at FROM notes ORDER BY updated_at DESC");
    std::size_t decoded = 0;
    while (file->api.step(select) == 100) {
      const auto* json = reinterpret_cast<const char*>(file->api.column_text(select, 1));
      const auto document = document::SemanticDocumentCodec::decodeStored(
          {json, static_cast<std::size_t>(file->api.column_bytes(select, 1))});
      decoded += document.hasValue();
    }
    file->api.finalize(select);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StockSelectAndDecode)->Arg(10000)->Unit(benchmark::kMillisecond);

// Each iteration edits the same note again, so every save writes exactly one row. The list is
// handed over as the store holds it: one immutable list, made by the edit with only the edited note
// new and shared whole. The edit is the store's work before a save, untimed.
template <bool kCommit>
void editOneNote(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto worker = openWorker(library(count, 3));
  pallimer::SharedNotes notes = awaitBlocking(worker->loadState()).notes;
  const std::size_t edited = notes.size() / 2;
  const std::string text = notes[edited]->document.plainText();
  pallimer::SharedNoteList list;
  int revision = 0;
  for (auto _ : state) {
    state.PauseTiming();
    document::Note next = *notes[edited];
    next.document = document::SemanticDocument::legacy(std::to_string(++revision) + text, next.id);
    next.updatedAt += std::chrono::seconds(1);
    notes[edited] = std::make_shared<const document::Note>(std::move(next));
    list = std::make_shared<const pallimer::SharedNotes>(notes);
    state.ResumeTiming();
    if constexpr (kCommit) {
      benchmark::DoNotOptimize(awaitBlocking(worker->commit(list, "Edit", false)).commits.size());
    } else {
      benchmark::DoNotOptimize(awaitBlocking(worker->save(list, false)));
    }
  }
}

void BM_SaveOneEdit(benchmark::State& state) { editOneNote<false>(state); }
BENCHMARK(BM_SaveOneEdit)->Arg(100)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_CommitOneEdit(benchmark::State& state) { editOneNote<true>(state); }
BENCHMARK(BM_CommitOneEdit)->Arg(100)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// A durable one-row upsert of the same size on a stock file.
void BM_StockDurableUpsert(benchmark::State& state) {
  const auto file = stockFile(static_cast<int>(state.range(0)));
  SqlStmt* upsert = prepareOrDie(file->api, file->db, kStockUpsert);
  const std::string id = noteID(static_cast<int>(state.range(0)) / 2).upperText();
  int revision = 0;
  for (auto _ : state) {
    const std::string json = *document::SemanticDocumentCodec::encodeNew(note(7, ++revision).document);
    execOrDie(file->api, file->db, "BEGIN IMMEDIATE");
    file->api.bind_text(upsert, 1, id.c_str(), -1);
    file->api.bind_text(upsert, 2, json.c_str(), static_cast<int>(json.size()));
    file->api.bind_text(upsert, 3, "2024-05-06T07:08:09Z", -1);
    file->api.bind_text(upsert, 4, "2024-05-06T07:08:10Z", -1);
    file->api.step(upsert);
    file->api.reset(upsert);
    execOrDie(file->api, file->db, "COMMIT");
  }
  file->api.finalize(upsert);
}
BENCHMARK(BM_StockDurableUpsert)->Arg(10000)->Unit(benchmark::kMillisecond);

// The library's growth per save (arg 0) or commit (arg 1) of one key typed at the end of a 190 KB
// note (3,000 lines) among 99 short ones: `file_bytes` per step against `note_bytes`, the stored
// document's size.
void BM_LargeNoteGrowth(benchmark::State& state) {
  const bool committing = state.range(0) != 0;
  const std::string path = disk().file(committing ? "large-note-commits.vaskmere" : "large-note-saves.vaskmere");
  std::filesystem::remove(path);
  auto list = notes(100);
  std::string text;
  for (int line = 0; text.size() < 190'000; ++line) {
    text += "Line " + std::to_string(line) + " of a long pasted note, with enough words to wrap a card.\n";
  }
  list[50].document = document::SemanticDocument::legacy(text, list[50].id);
  NoteDatabase(path).commitInitialContents(list, {}, "Seed");
  const auto worker = openWorker(path);
  const auto before = std::filesystem::file_size(path);
  for (auto _ : state) {
    text += 'x';
    list[50].document = document::SemanticDocument::legacy(text, list[50].id);
    list[50].updatedAt += std::chrono::seconds(1);
    if (committing) {
      benchmark::DoNotOptimize(awaitBlocking(worker->commit(list, "Edit", false)).commits.size());
    } else {
      benchmark::DoNotOptimize(awaitBlocking(worker->save(list, false)));
    }
  }
  const auto grown = std::filesystem::file_size(path) - before;
  state.counters["file_bytes"] = static_cast<double>(grown) / static_cast<double>(state.iterations());
  state.counters["note_bytes"] =
      static_cast<double>(document::SemanticDocumentCodec::encodeNew(list[50].document)->size());
}
BENCHMARK(BM_LargeNoteGrowth)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_WorkerOpen(benchmark::State& state) {
  const std::string path = library(10, static_cast<int>(state.range(0)));
  platform::testing::coreApplication();
  for (auto _ : state) benchmark::DoNotOptimize(awaitBlocking(NoteDatabaseWorker::open(path)).get());
}
BENCHMARK(BM_WorkerOpen)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

constexpr int kHistoryCommits = 1000;

void BM_HistorySnapshot(benchmark::State& state) {
  NoteDatabase db(library(static_cast<int>(state.range(0)), kHistoryCommits));
  for (auto _ : state) NoteDatabase::removeScratchCopy(db.historySnapshot());
}
BENCHMARK(BM_HistorySnapshot)->Arg(10000)->Unit(benchmark::kMillisecond);

// What the scratch copy is measured against: the same file copied by the file system.
void BM_PlainFileCopy(benchmark::State& state) {
  const std::string source = library(static_cast<int>(state.range(0)), kHistoryCommits);
  const std::string copy = disk().file("plain-copy.vaskmere");
  for (auto _ : state) {
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(copy);
  }
}
BENCHMARK(BM_PlainFileCopy)->Arg(10000)->Unit(benchmark::kMillisecond);

// One note's whole history: the copy, both passes and the log; 100 against 10,000 notes at the
// same commit count shows whether the scan follows the note's own rows.
void BM_HistoryOfOneNote(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  NoteDatabase db(library(count, kHistoryCommits));
  const auto id = noteID(count / 2);
  for (auto _ : state) benchmark::DoNotOptimize(db.history(id).size());
}
BENCHMARK(BM_HistoryOfOneNote)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A reader connection as retire and restore open it (new connection, head read, close), on a
// library of 1 and of 1,000 commits: no open may replay or walk the whole history.
void BM_ReaderOpen(benchmark::State& state) {
  const std::string path = library(10000, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pallimer::Vaskmere reader(path);
    benchmark::DoNotOptimize(reader.query("SELECT commit_hash, message, date, committer FROM vask_log LIMIT 1"));
  }
}
BENCHMARK(BM_ReaderOpen)->Arg(1)->Arg(kHistoryCommits)->Unit(benchmark::kMillisecond);

// Retiring one emptied note in libraries of 100 and 10,000 notes: its pre-read, the locked
// re-check, the archive and its commit. The note is filled again and committed between iterations,
// untimed.
void BM_RetireOneBlank(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string source = library(count, kHistoryCommits);
  const std::string path = disk().file("retire-" + std::to_string(count) + ".vaskmere");
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  NoteDatabase db(path);
  auto emptied = note(count / 2, 1);
  for (auto _ : state) {
    state.PauseTiming();
    db.db().execute("UPDATE notes SET archived_at = NULL, document = '" +
                    *document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy("", emptied.id)) +
                    "' WHERE id = '" + emptied.id.upperText() + "'");
    db.commitIfChanged("Empty");
    state.ResumeTiming();
    benchmark::DoNotOptimize(db.retire({emptied.id}, "Retire").archived.size());
  }
}
BENCHMARK(BM_RetireOneBlank)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Fallback documents of 1 and of 500 notes on one scratch copy: all ids share one pass.
void BM_FallbackDocuments(benchmark::State& state) {
  NoteDatabase db(library(10000, kHistoryCommits));
  std::vector<document::Uuid> ids;
  for (int n = 0; n < state.range(0); ++n) ids.push_back(noteID(n * 20));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string copy = db.historySnapshot();
    state.ResumeTiming();
    benchmark::DoNotOptimize(NoteDatabase::fallbackDocuments(ids, copy, nullptr).size());
    state.PauseTiming();
    NoteDatabase::removeScratchCopy(copy);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FallbackDocuments)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecoverySnapshot(benchmark::State& state) {
  NoteDatabase db(library(10000, kHistoryCommits));
  const std::string copy = disk().file("snapshot.vaskmere");
  for (auto _ : state) {
    db.recoverySnapshot(QUrl::fromLocalFile(QString::fromStdString(copy)));
    state.PauseTiming();
    std::filesystem::remove(copy);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RecoverySnapshot)->Unit(benchmark::kMillisecond);

// The snapshot's own parts that are not the copy: validating the live library before it, and the
// fingerprint of the copy after it.
void BM_SnapshotValidationAndFingerprint(benchmark::State& state) {
  const QUrl live = QUrl::fromLocalFile(QString::fromStdString(library(10000, kHistoryCommits)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pallimer::LibraryRecoveryValidator::validate(live));
    benchmark::DoNotOptimize(pallimer::LibraryRecoveryValidator::fingerprint(live));
  }
}
BENCHMARK(BM_SnapshotValidationAndFingerprint)->Unit(benchmark::kMillisecond);

// What the snapshot is measured against: a plain copy of the file made durable.
void BM_PlainCopyAndFsync(benchmark::State& state) {
  const std::string source = library(10000, kHistoryCommits);
  const std::string copy = disk().file("plain-snapshot.vaskmere");
  for (auto _ : state) {
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    const int fd = ::open(copy.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove(copy);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainCopyAndFsync)->Unit(benchmark::kMillisecond);

}  // namespace
