// Library validation, fingerprint, capture and digest, each beside the work it must stay close to:
//   validate/N           vs read_decode_check/N: reading every note row, decoding every document
//                        and PRAGMA integrity_check on the same file (goal: at most 2x), N = 1k,
//                        10k, 50k notes;
//   fingerprint/history  vs fingerprint/fresh: 50k notes on 10,000 commits against one commit
//                        (goal: within 2x; LIBRARY_BENCH_COMMITS changes the commit count);
//   capture              vs online_backup_and_two_validations (goal: at most 1.5x);
//   digest               vs sha256_in_memory of the same bytes (goal: within 10%).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <sqlite3.h>

#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "disk_dir.h"
#include "notes_library_file.h"
#include "document/semantic_document_codec.h"
#include "platform/crypto/sha256.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace {

using namespace pallimer;

// The directory is made on the first call and shared by every benchmark here that needs a file:
// the note libraries, the recovery storage, the plain copy and the digest input.
DiskDir& folder() {
  static DiskDir dir("bench_library_backup_");
  return dir;
}

// Called ahead of each timed loop, so preparing the library stays out of the measured time.
std::string library(int notes, int commits) { return notesLibrary(folder(), notes, commits); }

QUrl url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

void validate(benchmark::State& state) {
  const std::string path = library(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(LibraryRecoveryValidator::validate(url(path)));
}
BENCHMARK(validate)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Each iteration opens its own connection, so no SQLite page cache carries over from the one
// before. Of the selected columns only the document, column 1, is fetched and decoded.
void read_decode_check(benchmark::State& state) {
  const std::string path = library(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, document, created_at, updated_at, archived_at FROM notes", -1, &rows, nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows, 1));
      // The view borrows SQLite's buffer, which is valid only until the next step or finalize, so
      // decoding has to happen inside the loop body.
      benchmark::DoNotOptimize(document::SemanticDocumentCodec::decodeStored(
          std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(rows, 1)))));
    }
    // The statement must be finalized before the close: sqlite3_close refuses with SQLITE_BUSY
    // while a statement is open, and the connection would leak.
    sqlite3_finalize(rows);
    execOrAbort(db, "PRAGMA integrity_check");
    sqlite3_close(db);
  }
}
BENCHMARK(read_decode_check)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// An unset variable gives 10000; LIBRARY_BENCH_COMMITS=500 gives 500.
int historyCommits() {
  const char* value = std::getenv("LIBRARY_BENCH_COMMITS");
  return value != nullptr ? std::atoi(value) : 10000;
}

void fingerprint_fresh(benchmark::State& state) {
  const std::string path = library(50000, 1);
  for (auto _ : state) benchmark::DoNotOptimize(LibraryRecoveryValidator::fingerprint(url(path)));
}
BENCHMARK(fingerprint_fresh)->Unit(benchmark::kMillisecond);

// Uses the same 50000 notes as fingerprint_fresh, so the commit count is the only argument that
// differs between the two.
void fingerprint_history(benchmark::State& state) {
  const std::string path = library(50000, historyCommits());
  for (auto _ : state) benchmark::DoNotOptimize(LibraryRecoveryValidator::fingerprint(url(path)));
}
BENCHMARK(fingerprint_history)->Unit(benchmark::kMillisecond);

constexpr int kCaptureNotes = 10000;

void onlineBackup(const std::string& from, const std::string& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_open(to.c_str(), &target);
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  // A page count of -1 copies all remaining pages in one call, so no loop is needed. The backup is
  // then finished before either connection closes, since an unfinished backup keeps its source
  // from closing.
  sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  sqlite3_close(target);
  sqlite3_close(source);
}

// Deletes the database and its hidden lock file: /tmp/d/a.vaskmere also removes
// /tmp/d/.a.vaskmere-lock. Without a slash, npos + 1 wraps to 0, so the whole path counts as the
// file name. Files that don't exist are passed over.
void removeCopy(const std::string& path) {
  QFile::remove(QString::fromStdString(path));
  const auto slash = path.rfind('/');
  QFile::remove(QString::fromStdString(path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "-lock"));
}

// Both parameters are taken by value so that the coroutine frame owns them; references could
// dangle if the task outlived the caller's arguments. The copy runs without suspending, and no
// fingerprint is computed here.
QCoro::Task<LibrarySnapshot> snapshotTo(std::string live, QUrl destination) {
  onlineBackup(live, destination.toLocalFile().toStdString());
  co_return LibrarySnapshot{url(live), "fingerprint"};
}

QCoro::Task<bool> current() { co_return true; }

void capture(benchmark::State& state) {
  platform::testing::coreApplication();
  const std::string live = library(kCaptureNotes, 1);
  LibraryBackupStorage storage(QString::fromStdString(folder().file("recovery")));
  const LibraryBackupSource source{{"local:notes.vaskmere", "notes.vaskmere", std::nullopt}, url(live)};
  // Captures the path by copy, and each call copies it again into the coroutine.
  const LibraryBackupStorage::Snapshot snapshot = [live](QUrl destination) { return snapshotTo(live, destination); };
  const LibraryBackupStorage::StillCurrent stillCurrent = [] { return current(); };
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::testing::awaitBlocking(
        storage.capture(source, LibraryDate(std::chrono::system_clock::now()), snapshot, stillCurrent)));
  }
}
BENCHMARK(capture)->Unit(benchmark::kMillisecond);

void online_backup_and_two_validations(benchmark::State& state) {
  const std::string live = library(kCaptureNotes, 1);
  const std::string copy = folder().file("plain_copy.vaskmere");
  for (auto _ : state) {
    // Makes each backup create a new file instead of overwriting the last one. The removal is
    // inside the timed loop, so it counts towards the result.
    removeCopy(copy);
    onlineBackup(live, copy);
    benchmark::DoNotOptimize(LibraryRecoveryValidator::validate(url(copy)));
    benchmark::DoNotOptimize(LibraryRecoveryValidator::validate(url(copy)));
  }
}
BENCHMARK(online_backup_and_two_validations)->Unit(benchmark::kMillisecond);

constexpr qsizetype kDigestBytes = 64 << 20;

QByteArray digestBytes() {
  QByteArray bytes(kDigestBytes, Qt::Uninitialized);
  // Every byte is written, so the uninitialized buffer is never read. The product is shifted first
  // and then cut to its low 8 bits: i = 1 gives 0x9E, i = 2 gives 0x13C and so 0x3C. The content
  // depends only on the index, so both hash benchmarks get identical input.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  return bytes;
}

void digest(benchmark::State& state) {
  const QString path = QString::fromStdString(folder().file("digest.bin"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(digestBytes());
  // Closing flushes what QFile still buffers, so the digest, which opens the file by path, sees
  // all 64 MiB.
  file.close();
  for (auto _ : state) benchmark::DoNotOptimize(LibraryBackupStorage::digest(path));
  state.SetBytesProcessed(state.iterations() * kDigestBytes);
}
BENCHMARK(digest)->Unit(benchmark::kMillisecond);

void sha256_in_memory(benchmark::State& state) {
  const QByteArray bytes = digestBytes();
  // The hex conversion is timed along with the hash, while filling the buffer is not.
  for (auto _ : state) benchmark::DoNotOptimize(platform::sha256(bytes).toHex());
  state.SetBytesProcessed(state.iterations() * kDigestBytes);
}
BENCHMARK(sha256_in_memory)->Unit(benchmark::kMillisecond);

}  // namespace
