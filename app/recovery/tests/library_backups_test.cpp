// Backups of the open library on a real file, with a fake clock: when runs happen, what they
// copy, and what keeps a capture from being published or a backup from starting.
#include <cerrno>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/tests/library_fixture.h"
#include "platform/async/work_before_exit.h"
#include "platform/testing/await_blocking.h"
#include "recovery_fixture.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::settle;
using testing::RecoveryFixture;

class LibraryBackups : public RecoveryFixture {
 public:
  // Counts the backup runs: each starts by fingerprinting the open library.
  void countRuns() {
    injection->call = "fingerprint";
    injection->before = [this] { ++runs; };
  }
  // A store with one saved note, backups configured and their first run finished.
  std::unique_ptr<NoteStore> backedUpStore() {
    auto store = openStore();
    addNote(*store, "first");
    countRuns();
    configureBackups(*store);
    waitFor([this] { return acceptedBackup().has_value(); });
    NoteStore* open = store.get();
    waitFor([open] { return !open->backupScheduler().isRunning(); });
    return store;
  }

  int runs = 0;
};

TEST_F(LibraryBackups, FirstRunWaitsForTheIntervalAfterTheAcceptedBackup) {
  struct Case {
    const char* name;
    int backupAgeSeconds;  // negative: no accepted backup
    int firstRunAfter;
  };
  const Case cases[] = {{"no backup: at once", -1, 0}, {"30 s old: at +90 s", 30, 90}, {"200 s old: at once", 200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(libraryFolder + "/.recovery").removeRecursively();
    runs = 0;
    if (c.backupAgeSeconds >= 0) {
      auto first = backedUpStore();
      first.reset();
      settle();
      wall += std::chrono::seconds(c.backupAgeSeconds);
    }
    runs = 0;
    auto store = openStore();
    countRuns();
    configureBackups(*store);
    if (c.firstRunAfter > 0) {
      advance(c.firstRunAfter - 1);
      EXPECT_EQ(runs, 0);
      advance(1);
    }
    waitFor([&] { return runs == 1; });
    // The run ends before the next case clears the folder under it.
    waitFor([&] { return !store->backupScheduler().isRunning(); });
  }
}

TEST_F(LibraryBackups, SavesWhileWaitingCoalesceIntoOneRunThatCopiesTheChange) {
  auto store = backedUpStore();
  const std::optional<LibraryBackupCopy> before = acceptedBackup();
  for (int i = 0; i < 10; ++i) addNote(*store, "note " + std::to_string(i));
  waitForBackupDue(*store);
  EXPECT_EQ(runs, 1);
  advance(120);
  waitFor([&] { return acceptedFingerprint() != before->metadata.fingerprint; });
  advance(240);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(backedUpNoteIDs(), testing::noteIDs(live));
}

TEST_F(LibraryBackups, AnUnchangedLibraryIsNotCopiedAgain) {
  auto store = backedUpStore();
  const QStringList entries = backupEntries();
  const std::optional<LibraryBackupCopy> before = acceptedBackup();
  // A save that changes nothing on disk still counts as a change to look at.
  awaitBlocking(store->checkpoint("nothing new"));
  waitForBackupDue(*store);
  advance(121);
  waitFor([&] { return runs == 2; });
  EXPECT_EQ(backupEntries(), entries);
  EXPECT_EQ(acceptedBackup()->metadata.capturedAt, before->metadata.capturedAt);
}

TEST_F(LibraryBackups, ACaptureOfALibraryThatStoppedBeingCurrentIsNotPublished) {
  struct Case {
    const char* name;
    std::function<void(RecoveryFixture&, NoteStore&)> duringSnapshot;
  };
  const Case cases[] = {
      {"the store opened its library again",
       [](RecoveryFixture& f, NoteStore& store) {
         // Held busy, so the reopened library starts no backup of its own. The reopen's load ends
         // before the capture reads: a load racing the capture's read of the same file may find it
         // busy, which is not what this case is about.
         store.openDatabase(f.liveURL);
         store.recovery().setLibraryRecoveryBusy(true);
         f.waitFor([&] { return store.loadTask().isDone(); });
       }},
      {"the registry made another database active",
       [](RecoveryFixture& f, NoteStore&) {
         const AccountKey alice{"prod", "alice"};
         const std::optional<AccountRoute> route = AccountRoute{alice, "route-1", 7};
         EXPECT_NO_THROW({
           awaitBlocking(f.registry->ensureAccount(alice, route));
           const QUrl staged = awaitBlocking(f.registry->createStagingURL());
           testing::writeVersion2Library(staged.toLocalFile(), 1);
           const std::optional<AccountKey> target = alice;
           const std::optional<QUrl> candidate = staged;
           const std::optional<std::string> noCommit;
           const AccountSwitchJournal journal =
               awaitBlocking(f.registry->beginSwitch(target, candidate, noCommit, false, false));
           awaitBlocking(f.registry->finishSwitch(journal));
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(libraryFolder + "/.recovery").removeRecursively();
    auto store = openStore();
    addNote(*store, "first");
    NoteStore* open = store.get();
    bool ran = false;
    injection->call = "snapshot";
    // Every capture meets the change, also one a second saved change restarted.
    injection->before = [&] {
      ran = true;
      c.duringSnapshot(*this, *open);
    };
    configureBackups(*store);
    waitFor([&] { return ran && !open->backupScheduler().isRunning(); });
    QStringList published = backupEntries();
    published.removeIf([](const QString& name) { return name.contains(".candidate."); });
    EXPECT_TRUE(published.isEmpty()) << published.join(",").toStdString();
    EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value()) << store->recovery().libraryRecoveryIssue()->diagnosis.text();
    store.reset();
    settle();
    registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(libraryFolder));
  }
}

TEST_F(LibraryBackups, ADamagedSnapshotIsAnIssueAFullDiskIsRetried) {
  auto store = openStore();
  addNote(*store, "first");
  injection->failNext("snapshot", std::make_exception_ptr(LibraryBackupFailure::posix(ENOSPC)));
  configureBackups(*store);
  waitFor([&] { return store->backupScheduler().lastError() != nullptr; });
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_FALSE(acceptedBackup().has_value());
  advance(119);
  EXPECT_FALSE(acceptedBackup().has_value());
  advance(1);
  waitFor([&] { return acceptedBackup().has_value(); });

  addNote(*store, "second");
  waitForBackupDue(*store);
  injection->failNext("snapshot", std::make_exception_ptr(LibrarySnapshotSourceFailure(testing::noteIdentityDamage())));
  advance(120);
  waitFor([&] { return store->recovery().libraryRecoveryIssue().has_value(); });
  EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity));
  EXPECT_FALSE(store->isDatabaseReady());
  EXPECT_FALSE(store->backupScheduler().hasPendingWork());
}

TEST_F(LibraryBackups, NoBackupStartsWhileAnIssueARecoveryOrADrainHoldsThem) {
  struct Case {
    const char* name;
    std::function<void(RecoveryFixture&, NoteStore&)> hold;
  };
  const Case cases[] = {
      {"an issue",
       [](RecoveryFixture& f, NoteStore& store) {
         store.recordLibraryFailure(testing::diskFull(), f.liveURL);
       }},
      {"a recovery", [](RecoveryFixture&, NoteStore& store) { store.recovery().setLibraryRecoveryBusy(true); }},
      {"a drain", [](RecoveryFixture&, NoteStore& store) { awaitBlocking(store.drain(false)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(libraryFolder + "/.recovery").removeRecursively();
    auto store = openStore();
    addNote(*store, "first");
    c.hold(*this, *store);
    countRuns();
    configureBackups(*store, false);
    advance(300);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(acceptedBackup().has_value());
    store->recovery().setLibraryRecoveryBusy(false);
    store.reset();
    settle();
  }
}

// At quit the check of the published backup, which reads all of it, is given up: it holds the exit
// no longer, and no backup run starts from a check that never finished.
TEST_F(LibraryBackups, AnAbandonedCheckOfTheBackupHoldsNothingAndStartsNoRun) {
  backedUpStore().reset();
  settle();
  wall += std::chrono::seconds(200);  // a finished check would start a run at once
  runs = 0;
  auto store = openStore();
  countRuns();
  store->abandonLibraryBackupLookups();
  configureBackups(*store, false);
  addNote(*store, "after");
  waitFor([] { return platform::WorkBeforeExit::pending().expired(); });
  advance(300);
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(store->backupScheduler().hasPendingWork());
}

TEST_F(LibraryBackups, AfterADrainAndReopenASavedChangeIsBackedUpAgain) {
  auto store = backedUpStore();
  awaitBlocking(store->drain(true));
  awaitBlocking(store->reopen(liveURL));
  EXPECT_FALSE(store->backupHold().isHeld());
  const std::string before = acceptedFingerprint();
  ASSERT_FALSE(before.empty());
  addNote(*store, "after the switch");
  waitForBackupDue(*store);
  advance(121);
  waitFor([&] { return acceptedFingerprint() != before; });
}

}  // namespace
}  // namespace pallimer
