// LeaveAccount: a sign-out of the active account on a live library of 10,000 notes of 1 to 4 KB,
// through the account database coordinator (registry head cleared, transport drained, checkpoint,
// store drained, account remote dropped, deletions checked, reopen), against the store's
// checkpoint, drain and reopen alone on the same file, in alternating batches (counter "ratio",
// leave / store alone; the goal is at most 1.3). Built once per process on the disk of TMPDIR.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "alternating_batches.h"
#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "platform/testing/await_blocking.h"
#include "ready_store.h"

namespace {

using platform::testing::awaitBlocking;

const pallimer::AccountKey kAccount{"production", "benchmark"};

DiskDir& disk() {
  static DiskDir dir("bench_leave_account_");
  return dir;
}

struct AccountLibrary {
  QUrl root;
  QUrl database;
};

// A library folder whose registry has the account active on a database of noteCount notes.
AccountLibrary activeAccountDatabase(int noteCount) {
  platform::testing::coreApplication();
  const QUrl root = QUrl::fromLocalFile(QString::fromStdString(disk().file(std::to_string(noteCount))));
  std::filesystem::create_directories(root.toLocalFile().toStdString());
  pallimer::AccountRegistry registry(root);
  const std::optional<pallimer::AccountRoute> route = pallimer::AccountRoute{kAccount, "route", 1};
  awaitBlocking(registry.ensureAccount(kAccount, route));
  const std::optional<pallimer::AccountKey> key = kAccount;
  const QUrl database = awaitBlocking(registry.databaseURL(key));
  std::filesystem::create_directories(std::filesystem::path(database.toLocalFile().toStdString()).parent_path());
  {
    auto worker = awaitBlocking(pallimer::NoteDatabaseWorker::open(database.toLocalFile().toStdString()));
    awaitBlocking(worker->commitInitialContents(benchnotes::notes(noteCount), "Seed"));
  }
  const std::optional<QUrl> candidate = database;
  const std::optional<std::string> noCommit;
  const pallimer::AccountSwitchJournal journal = awaitBlocking(registry.beginSwitch(key, candidate, noCommit, false, false));
  awaitBlocking(registry.finishSwitch(journal));
  return {root, database};
}

QCoro::Task<void> storeAlone(pallimer::NoteStore& store, QUrl database) {
  const std::string message = "Checkpoint before account activation";
  co_await store.checkpoint(message);
  co_await store.drain(false);
  co_await store.reopen(database);
}

void BM_LeaveAccount(benchmark::State& state) {
  const AccountLibrary library = activeAccountDatabase(static_cast<int>(state.range(0)));
  const QUrl database = library.database;
  benchnotes::ReadyStore ready(database.toLocalFile().toStdString());
  auto registry = std::make_shared<pallimer::AccountRegistry>(library.root);
  pallimer::AccountDatabaseCoordinator coordinator(
      pallimer::BackendEnvironment{"production", QUrl("https://sync.example.com/"), false}, registry,
      std::make_shared<pallimer::testing::ScriptedAccountSyncing>(), nullptr, *ready.store, nullptr);
  const auto leave = [&] { awaitBlocking(coordinator.retainLocalNotesAfterSession()); };
  const auto alone = [&] { awaitBlocking(storeAlone(*ready.store, database)); };
  leave();
  alone();
  bench::alternateBatches(state, leave, alone);
}
BENCHMARK(BM_LeaveAccount)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
