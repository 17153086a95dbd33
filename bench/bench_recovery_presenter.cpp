// The main thread while a 50k-note library is restored from its local backup with the recovery
// progress panel up, on the offscreen platform:
//   restore_ticks: a 16 ms main-thread timer runs throughout; each iteration restores a freshly
//   damaged library and reports the longest gap between two ticks during the restore
//   (restore_gap_ms), then lets the same timer run as long again with nothing else to do
//   (idle_gap_ms). gap_ratio is the worst restore gap over the worst idle gap (goal: at most 6; the
//   file work runs off the main thread).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sqlite3.h>

#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/note_store/note_store.h"
#include "app/note_store/note_store_library_backups.h"
#include "app/recovery/library_recovery_texts.h"
#include "disk_dir.h"
#include "notes_library_file.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/run_until.h"
#include "offscreen_application.h"
#include "tick_gaps.h"
#include "ui/recovery/native_library_recovery_presenter.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 50000;

QApplication& application() { return benchnotes::offscreenApplication("bench_recovery_presenter"); }

DiskDir& folder() {
  static DiskDir dir("bench_recovery_presenter_");
  return dir;
}

// A library folder whose notes.vaskmere holds the 50k notes, backed up by a store, then damaged
// by SQL; a new store found it corrupt and prepared the restore of the backup.
struct DamagedLibrary {
  explicit DamagedLibrary(int run) : root(QString::fromStdString(folder().file("run" + std::to_string(run)))) {
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    live = root + "/notes.vaskmere";
    QFile::copy(QString::fromStdString(notesLibrary(folder(), kNotes)), live);
    registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(root));
    const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
    const LibraryBackupSource source = awaitBlocking(registry->backupSource(QUrl::fromLocalFile(live), snapshot));
    {
      auto first = openStore(true);
      first->configureLibraryBackups(registry);
      LibraryBackupStorage storage(root + "/.recovery");
      platform::testing::runUntil([&] { return awaitBlocking(storage.accepted(source.identity)).has_value(); },
                                  std::chrono::minutes(5));
    }
    sqlite3* db = nullptr;
    sqlite3_open(live.toUtf8().constData(), &db);
    execOrAbort(db, "UPDATE notes SET id = 'bad' WHERE id = '" + benchNoteID(3) + "'");
    sqlite3_close(db);
    store = openStore(false);
    store->configureLibraryBackups(registry);
    proposal = awaitBlocking(store->prepareLocalLibraryRestore());
  }

  std::unique_ptr<NoteStore> openStore(bool ready) {
    NoteStoreEnvironment environment;
    environment.backups = std::make_shared<NoteStoreLibraryBackups>();
    auto opened = std::make_unique<NoteStore>(std::move(environment), QUrl::fromLocalFile(live), false);
    NoteStore* raw = opened.get();
    platform::testing::runUntil(
        [raw, ready] { return ready ? raw->isDatabaseReady() : raw->recovery().libraryRecoveryIssue().has_value(); },
        std::chrono::minutes(5));
    return opened;
  }

  QString root;
  QString live;
  std::shared_ptr<AccountRegistry> registry;
  std::unique_ptr<NoteStore> store;
  std::optional<LibraryRestoreProposal> proposal;
};

void restore_ticks(benchmark::State& state) {
  application();
  NativeLibraryRecoveryPresenter presenter(nullptr);
  TickGaps ticks;
  ticks.start();
  double restoreGap = 0;
  double idleGap = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto damaged = std::make_unique<DamagedLibrary>(run++);
    state.ResumeTiming();

    presenter.working(library_recovery_text::restoring());
    ticks.reset();
    const Clock::time_point start = Clock::now();
    // The wait runs the main event loop, where the timer ticks.
    const LibraryRestoration restoration =
        awaitBlocking(damaged->store->restoreLocalLibrary(LibraryRestoreConsent{*damaged->proposal}, nullptr, nullptr));
    benchmark::DoNotOptimize(restoration);
    restoreGap = std::max(restoreGap, ticks.longestMilliseconds());
    const Clock::duration took = Clock::now() - start;
    presenter.working(std::nullopt);
    if (damaged->store->recovery().libraryRecoveryIssue()) state.SkipWithError("the library is still damaged");

    state.PauseTiming();
    damaged.reset();
    ticks.reset();
    QEventLoop idle;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(took), &idle, &QEventLoop::quit);
    idle.exec();
    idleGap = std::max(idleGap, ticks.longestMilliseconds());
    state.ResumeTiming();
  }
  state.counters["restore_gap_ms"] = restoreGap;
  state.counters["idle_gap_ms"] = idleGap;
  state.counters["gap_ratio"] = idleGap > 0 ? restoreGap / idleGap : 0;
}
BENCHMARK(restore_ticks)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
