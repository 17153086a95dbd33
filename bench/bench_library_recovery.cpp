// The note store's library backups and recovery on a 10k-note library, each beside its baseline:
//   backup_run/unchanged      vs backup_run/capture: a run that finds the fingerprint unchanged
//                             against one capture of the same library (goal: under 1/20);
//   saved_changes/1000        vs registry_loads/1000: the common path of 1,000 saved changes
//                             (registry lookup, one counted change) against 1,000 registry loads
//                             (goal: within 1.2x); the counter main_us_per_call is the main-thread
//                             time of one call;
//   local_preparation         vs validation_and_accepted: preparing a local restore of the damaged
//                             library against one live validation plus one accepted-backup lookup
//                             (goal: within 1.2x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/note_database_worker.h"
#include "app/note_store/library_validation.h"
#include "app/note_store/note_store.h"
#include "app/note_store/note_store_library_backups.h"
#include "disk_dir.h"
#include "notes_library_file.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;

constexpr int kNotes = 10000;

DiskDir& folder() {
  static DiskDir dir("bench_library_recovery_");
  return dir;
}

// A library folder holding a copy of the 10k-note library as notes.vaskmere, with its registry.
struct LibraryFolder {
  explicit LibraryFolder(const std::string& name) : root(QString::fromStdString(folder().file(name))) {
    platform::testing::coreApplication();
    QDir().mkpath(root);
    live = root + "/notes.vaskmere";
    QFile::remove(live);
    QFile::copy(QString::fromStdString(notesLibrary(folder(), kNotes)), live);
    registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(root));
    const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
    const QUrl url = QUrl::fromLocalFile(live);
    source = awaitBlocking(registry->backupSource(url, snapshot));
  }

  QString root;
  QString live;
  std::shared_ptr<AccountRegistry> registry;
  LibraryBackupSource source;
};

QCoro::Task<bool> current() { co_return true; }

void backup_run(benchmark::State& state, bool capture) {
  LibraryFolder library(capture ? "capture" : "unchanged");
  std::unique_ptr<NoteDatabaseWorker> worker = awaitBlocking(NoteDatabaseWorker::open(library.live.toStdString()));
  LibraryBackupStorage storage(library.root + "/.recovery");
  NoteDatabaseWorker* open = worker.get();
  const LibraryBackupStorage::Snapshot snapshot = [open](QUrl destination) {
    return open->recoverySnapshot(std::move(destination));
  };
  const LibraryBackupStorage::StillCurrent stillCurrent = [] { return current(); };
  for (auto _ : state) {
    if (capture) {
      const LibraryBackupSource source = library.source;
      const LibraryDate now(std::chrono::system_clock::now());
      benchmark::DoNotOptimize(awaitBlocking(storage.capture(source, now, snapshot, stillCurrent)));
    } else {
      benchmark::DoNotOptimize(awaitBlocking(worker->recoveryFingerprint()));
    }
  }
}
BENCHMARK_CAPTURE(backup_run, unchanged, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(backup_run, capture, true)->Unit(benchmark::kMillisecond);

// A store on the library with backups configured and their first capture done.
std::unique_ptr<NoteStore> backedUpStore(LibraryFolder& library) {
  NoteStoreEnvironment environment;
  environment.backups = std::make_shared<NoteStoreLibraryBackups>();
  auto store = std::make_unique<NoteStore>(std::move(environment), QUrl::fromLocalFile(library.live), false);
  NoteStore* opened = store.get();
  platform::testing::runUntil([opened] { return opened->isDatabaseReady(); });
  store->configureLibraryBackups(library.registry);
  LibraryBackupStorage storage(library.root + "/.recovery");
  const LibraryBackupIdentity identity = library.source.identity;
  platform::testing::runUntil([&] { return awaitBlocking(storage.accepted(identity)).has_value(); });
  return store;
}

void saved_changes(benchmark::State& state) {
  LibraryFolder library("saved_changes");
  auto store = backedUpStore(library);
  NoteStoreLibraryBackups backups;
  double mainSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) backups.savedLibraryChanged(*store);
    mainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Queued behind every lookup the calls started, so it returns once they all have finished.
    const QUrl url = QUrl::fromLocalFile(library.live);
    benchmark::DoNotOptimize(awaitBlocking(registeredSource(*library.registry, url)));
  }
  state.counters["main_us_per_call"] = mainSeconds * 1e6 / (1000.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(saved_changes)->Name("saved_changes/1000")->Unit(benchmark::kMillisecond);

void registry_loads(benchmark::State& state) {
  LibraryFolder library("registry_loads");
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(awaitBlocking(library.registry->load()));
  }
}
BENCHMARK(registry_loads)->Name("registry_loads/1000")->Unit(benchmark::kMillisecond);

// The library damaged by SQL after its backup, and a store that found it corrupt.
struct DamagedLibrary {
  DamagedLibrary() : library("damaged") {
    backedUpStore(library).reset();
    sqlite3* db = nullptr;
    sqlite3_open(library.live.toUtf8().constData(), &db);
    execOrAbort(db, "UPDATE notes SET id = 'bad' WHERE id = '" + benchNoteID(3) + "'");
    sqlite3_close(db);
    NoteStoreEnvironment environment;
    store = std::make_unique<NoteStore>(std::move(environment), QUrl::fromLocalFile(library.live), false);
    NoteStore* opened = store.get();
    platform::testing::runUntil([opened] { return opened->recovery().libraryRecoveryIssue().has_value(); });
    store->configureLibraryBackups(library.registry);
  }

  LibraryFolder library;
  std::unique_ptr<NoteStore> store;
};

void local_preparation(benchmark::State& state) {
  DamagedLibrary damaged;
  for (auto _ : state) benchmark::DoNotOptimize(awaitBlocking(damaged.store->prepareLocalLibraryRestore()));
}
BENCHMARK(local_preparation)->Unit(benchmark::kMillisecond);

void validation_and_accepted(benchmark::State& state) {
  DamagedLibrary damaged;
  LibraryBackupStorage storage(damaged.library.root + "/.recovery");
  const QUrl url = QUrl::fromLocalFile(damaged.library.live);
  for (auto _ : state) {
    benchmark::DoNotOptimize(awaitBlocking(validateLibraryFile(url, damaged.library.registry)).failure);
    const LibraryBackupIdentity identity = damaged.library.source.identity;
    benchmark::DoNotOptimize(awaitBlocking(storage.accepted(identity)));
  }
}
BENCHMARK(validation_and_accepted)->Unit(benchmark::kMillisecond);

}  // namespace
