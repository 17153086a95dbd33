/*
 * Drives an AccountRegistryStore over a temporary library folder through its account records,
 * switches, account deletions, staging cleanup and backup sources. A switch runs in two steps:
 * beginSwitch records a journal as pending, and finishSwitch or abandonSwitch must be given that
 * same journal to settle it. Finishing needs the candidate database on disk, so the tests write a
 * file first unless they want the refusal. Results are read back through load and record, and
 * several tests compare the registry file byte for byte to show that a refused or idle operation
 * left it as it was.
 */
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/account_state/account_registry_store.h"
#include "app/library_backup/library_backup_failure.h"
#include "registry_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

// The library starts with its anonymous database and no account. Tests add accounts with
// ensureAccount, which hands out a path but creates no file there.
class RegistryOperationsTest : public ::testing::Test {
 protected:
  // The store is built before this runs, over a root that does not exist yet; writeBytes creates
  // the folder along with the file.
  void SetUp() override { writeBytes(folder.at("notes.vaskmere"), "anonymous notes"); }

  // A database file at a fresh staging location.
  QUrl stagedDatabase(const QByteArray& content = "staged") {
    // The file is written here because the store hands out just the location, and a switch to it
    // could not be finished without a file.
    const QUrl url = store.createStagingURL();
    writeBytes(url.toLocalFile(), content);
    return url;
  }
  QUrl fileOf(const AccountRecord& record) { return store.containedURL(record.databasePath); }
  // Alice's database exists and is active.
  AccountRecord activateAlice() {
    const AccountRecord alice = store.ensureAccount(kAlice, std::nullopt);
    // Without a candidate the switch goes to the record's own path. finishSwitch refuses a missing
    // file, so the database is written before the switch. One finished switch leaves the registry
    // at generation 1, which later counts build on.
    writeBytes(fileOf(alice).toLocalFile(), "alice");
    store.finishSwitch(store.beginSwitch(kAlice, std::nullopt, std::nullopt, false, false));
    return alice;
  }

  // Must stay above store, whose initializer asks it for the root URL.
  LibraryFolder folder;
  AccountRegistryStore store{folder.url()};
};

// The remote head serves as the marker for what ensureAccount resets: it survives a repeated route
// and a call without a route, and is cleared once the route differs.
TEST_F(RegistryOperationsTest, EnsureAccountCreatesOnceAndRecordsRouteChanges) {
  const AccountRoute first{kAlice, "route", 1};
  const AccountRecord created = store.ensureAccount(kAlice, first);
  EXPECT_EQ(created.databasePath, "AccountSync/accounts/" + created.localID + "/notes.vaskmere");
  EXPECT_EQ(created.localState, AccountLocalState::ready);
  EXPECT_FALSE(QFileInfo::exists(fileOf(created).toLocalFile())) << "the folder is the caller's to fill";
  store.setRemoteHead("abcd", kAlice);

  const AccountRecord again = store.ensureAccount(kAlice, first);
  EXPECT_EQ(again.localID, created.localID);
  EXPECT_EQ(again.remoteHead, std::optional<std::string>("abcd"));
  EXPECT_EQ(store.ensureAccount(kAlice, std::nullopt).remoteHead, std::optional<std::string>("abcd"));

  const AccountRoute newer{kAlice, "route", 2};
  // Only the last field of the route changes, from 1 to 2, and that is enough to replace the
  // stored route and drop the head "abcd". The local ID is not reset by asking again for the same
  // account.
  const AccountRecord moved = store.ensureAccount(kAlice, newer);
  EXPECT_EQ(moved.route, newer);
  EXPECT_EQ(moved.remoteHead, std::nullopt);
  EXPECT_EQ(store.record(kAlice), moved);
}

TEST_F(RegistryOperationsTest, RefusedAccountsAndUnknownRecordsWriteNothing) {
  // The operations are stored as lambdas and run in the loop below, after Alice has her record.
  // Carol never gets one, so valid values for her fail as unknownAccount.
  const struct {
    const char* what;
    std::function<void()> operation;
    AccountRegistryFailure expected;
  } cases[] = {
      {"route of another account", [&] { store.ensureAccount(kAlice, AccountRoute{kBob, "r", 1}); }, Kind::accountMismatch},
      {"empty user", [&] { store.ensureAccount(AccountKey{"prod", ""}, std::nullopt); }, Kind::accountMismatch},
      {"local state", [&] { store.setLocalState(AccountLocalState::dirtyUnsynced, kCarol); }, Kind::unknownAccount},
      {"bootstrap", [&] { store.setBootstrap(std::nullopt, kCarol); }, Kind::unknownAccount},
      {"push commit", [&] { store.setPendingPushCommit("abcd", kCarol); }, Kind::unknownAccount},
      {"remote head", [&] { store.setRemoteHead("abcd", kCarol); }, Kind::unknownAccount},
      {"database", [&] { store.databaseURL(kCarol); }, Kind::unknownAccount},
      {"short head", [&] { store.setRemoteHead("abc", kAlice); }, Kind::invalidRegistry},
      {"upper-case head", [&] { store.setRemoteHead("ABCD", kAlice); }, Kind::invalidRegistry},
      {"bad push commit", [&] { store.setPendingPushCommit("xyz1", kAlice); }, Kind::invalidRegistry},
      {"empty bootstrap commit", [&] { store.setBootstrap(AccountBootstrapState{"", "notes.vaskmere", {}, {}}, kAlice); }, Kind::invalidRegistry},
  };
  // Alice needs a record here so that her malformed values are refused as invalidRegistry and not
  // for want of an account.
  store.ensureAccount(kAlice, std::nullopt);
  // Comparing the whole file after each refusal shows a change in any field, not just in the one
  // the operation would have set.
  const QByteArray before = readBytes(store.registryPath());
  for (const auto& c : cases) {
    EXPECT_TRUE(failsWith(c.expected, c.operation)) << c.what;
    EXPECT_EQ(readBytes(store.registryPath()), before) << c.what;
  }
}

TEST_F(RegistryOperationsTest, SyncFieldsAreSetAndCleared) {
  store.ensureAccount(kAlice, std::nullopt);
  store.setLocalState(AccountLocalState::dirtyUnsynced, kAlice);
  store.setBootstrap(AccountBootstrapState{"abcd", "notes.vaskmere", std::nullopt, std::nullopt}, kAlice);
  store.setPendingPushCommit("0123", kAlice);
  store.setRemoteHead("4567", kAlice);
  AccountRecord record = *store.record(kAlice);
  EXPECT_EQ(record.localState, AccountLocalState::dirtyUnsynced);
  EXPECT_EQ(record.bootstrap->intendedCommit, "abcd");
  EXPECT_EQ(record.pendingPushCommit, std::optional<std::string>("0123"));
  EXPECT_EQ(record.remoteHead, std::optional<std::string>("4567"));
  // Passing no value is how a field is cleared; the record itself stays.
  store.setBootstrap(std::nullopt, kAlice);
  store.setPendingPushCommit(std::nullopt, kAlice);
  store.setRemoteHead(std::nullopt, kAlice);
  record = *store.record(kAlice);
  EXPECT_FALSE(record.bootstrap || record.pendingPushCommit || record.remoteHead);
  EXPECT_EQ(store.databaseURL(kAlice), fileOf(record));
  EXPECT_EQ(store.databaseURL(std::nullopt), folder.urlOf("notes.vaskmere"));
}

// Deletion takes two steps: markAccountDeleted records it as pending, then finishAccountDeletion
// removes the record. Bob is not active and needs no copy, while the active Alice has to name an
// anonymous database that takes over her notes.
TEST_F(RegistryOperationsTest, AccountDeletionFinishesOnlyWhenPendingAndMovesTheActiveNotes) {
  const AccountRecord alice = activateAlice();
  store.ensureAccount(kBob, std::nullopt);
  EXPECT_TRUE(failsWith(Kind::staleSwitch, [&] { store.finishAccountDeletion(kBob, std::nullopt); }));
  store.markAccountDeleted(kBob);
  store.markAccountDeleted(kAlice);
  store.finishAccountDeletion(kBob, std::nullopt);
  EXPECT_FALSE(store.record(kBob).has_value());

  const QUrl staged = stagedDatabase();
  const QUrl copy = store.createAnonymousURL();
  // The mask covers the bits for owner, user, group and others, so equality also demands that
  // group and others have no access to the new folder.
  EXPECT_EQ(QFileInfo(QFileInfo(copy.toLocalFile()).path()).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                                       QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                                                       QFileDevice::WriteUser | QFileDevice::ExeUser);
  // Three refusals with different causes: no copy named, a copy whose file is not there yet, and a
  // file that exists but lies in the staging area instead of the anonymous one.
  EXPECT_TRUE(failsWith(Kind::missingCandidate, [&] { store.finishAccountDeletion(kAlice, std::nullopt); }));
  EXPECT_TRUE(failsWith(Kind::missingCandidate, [&] { store.finishAccountDeletion(kAlice, copy); })) << "no file yet";
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { store.finishAccountDeletion(kAlice, staged); }));
  writeBytes(copy.toLocalFile(), "alice's notes");
  // An account marked as deleted can still be the target of a switch. While that switch is pending
  // the deletion is refused, even though the copy is now in place; abandoning it clears the way.
  const AccountSwitchJournal pending = store.beginSwitch(kAlice, std::nullopt, std::nullopt, false, false);
  EXPECT_TRUE(failsWith(Kind::staleSwitch, [&] { store.finishAccountDeletion(kAlice, copy); }));
  store.abandonSwitch(pending);

  store.finishAccountDeletion(kAlice, copy);
  // With Alice gone no account is active, and the anonymous path now names the copy, so her notes
  // open as the local library.
  const AccountRegistrySnapshot after = store.load();
  EXPECT_EQ(after.anonymousDatabasePath, store.relativePath(copy));
  EXPECT_FALSE(after.activeAccount.has_value());
  EXPECT_TRUE(after.accounts.empty());
  EXPECT_TRUE(after.pendingDeletions.empty());
  EXPECT_TRUE(after.retiredAnonymousDatabasePaths.empty()) << "the previous anonymous path is dropped, not retired";
  EXPECT_EQ(readBytes(fileOf(alice).toLocalFile()), "alice") << "no file is removed";
}

TEST_F(RegistryOperationsTest, StagingCleanupRemovesOnlyWhatNothingRefersTo) {
  const AccountRecord alice = store.ensureAccount(kAlice, std::nullopt);
  const QUrl candidate = stagedDatabase();
  // From here the pending journal names the candidate, which protects it from cleanup until
  // abandonSwitch below. The next two refusals concern databases outside the staging area.
  const AccountSwitchJournal journal = store.beginSwitch(kAlice, candidate, std::nullopt, false, false);
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { store.cleanupStaging(candidate); }));
  EXPECT_TRUE(QFileInfo::exists(candidate.toLocalFile()));
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { store.cleanupStaging(folder.urlOf("notes.vaskmere")); }));
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { store.cleanupStaging(fileOf(alice)); }));
  store.abandonSwitch(journal);

  // A link inside a staging folder goes with the folder; what it points at stays.
  const QUrl other = stagedDatabase();
  const QString stagingFolder = QFileInfo(other.toLocalFile()).path();
  writeBytes(folder.at("outside-target"), "keep me");
  ASSERT_TRUE(QFile::link(folder.at("outside-target"), stagingFolder + "/notes.vaskmere-wal"));
  // cleanupStaging takes the staging folder as well as the database in it. Given the folder, it
  // removes the whole content; given the database, it spares files it does not know, as the next
  // test shows.
  store.cleanupStaging(QUrl::fromLocalFile(stagingFolder));
  EXPECT_FALSE(QFileInfo::exists(stagingFolder));
  EXPECT_EQ(readBytes(folder.at("outside-target")), "keep me");

  store.cleanupStaging(candidate);
  EXPECT_FALSE(QFileInfo::exists(candidate.toLocalFile()));
  store.cleanupStaging(candidate);  // already gone
  // A link put where the staging folder was is refused, and its target kept.
  ASSERT_TRUE(QDir().mkpath(folder.at("elsewhere")));
  // The file behind the link has the candidate's own name, so a cleanup that followed the link
  // would delete exactly this one.
  writeBytes(folder.at("elsewhere/notes.vaskmere"), "keep me too");
  const QString candidateFolder = QFileInfo(candidate.toLocalFile()).path();
  // Makes room for the link below. removeRecursively also succeeds when the folder is already
  // gone.
  ASSERT_TRUE(QDir(candidateFolder).removeRecursively());
  ASSERT_TRUE(QFile::link(folder.at("elsewhere"), candidateFolder));
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { store.cleanupStaging(candidate); }));
  EXPECT_EQ(readBytes(folder.at("elsewhere/notes.vaskmere")), "keep me too");
}

// Given a database, cleanup removes it together with its known side files, and then the folder if
// nothing is left in it and no registry path lies inside.
TEST_F(RegistryOperationsTest, StagingCleanupTakesTheDatabasesSideFilesAndItsFolderOnceEmpty) {
  struct Case {
    std::string name;
    // Given the staged database, adds what else its folder holds.
    std::function<void(const QString& database)> setup;
    // False when the staging folder has to survive the cleanup; the database itself is removed in
    // every case.
    bool folderRemoved;
    QStringList left;  // what stays in the folder
  };
  const auto beside = [](const QString& database, const QString& name) {
    return QFileInfo(database).path() + "/" + name;
  };
  const std::vector<Case> cases = {
      {"the database alone", {}, true, {}},
      {"the engine's lock file and SQLite's journals",
       [&](const QString& database) {
         for (const char* side : {".notes.vaskmere-lock", "notes.vaskmere-wal", "notes.vaskmere-shm",
                                  "notes.vaskmere-journal"}) {
           writeBytes(beside(database, side), "side");
         }
       },
       true, {}},
      {"a lock file that is a link",
       [&](const QString& database) {
         // The target lies outside the staging folder and is checked after the loop: removing the
         // lock must remove the link, not what it points to.
         writeBytes(folder.at("lock-target"), "keep me");
         ASSERT_TRUE(QFile::link(folder.at("lock-target"), beside(database, ".notes.vaskmere-lock")));
       },
       true, {}},
      {"a file the engine did not make",
       [&](const QString& database) { writeBytes(beside(database, "notes.txt"), "mine"); }, false, {"notes.txt"}},
      {"a registry path inside the folder",
       [&](const QString& database) {
         // beginSwitch refuses a target without a record, so Carol gets one first.
         store.ensureAccount(kCarol, std::nullopt);
         // This file is never written. The path in the pending journal alone keeps the folder,
         // which is why the case expects it to stay although it is empty.
         const QUrl named = QUrl::fromLocalFile(beside(database, "candidate.vaskmere"));
         store.beginSwitch(kCarol, named, std::nullopt, false, false);
       },
       false, {}},
  };
  // The cases share one store and registry, but each gets its own staging folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QUrl database = stagedDatabase();
    const QString stagingFolder = QFileInfo(database.toLocalFile()).path();
    if (c.setup) c.setup(database.toLocalFile());
    store.cleanupStaging(database);
    EXPECT_FALSE(QFileInfo::exists(database.toLocalFile()));
    EXPECT_EQ(QFileInfo::exists(stagingFolder), !c.folderRemoved);
    if (!c.folderRemoved) {
      // Hidden and System are needed to list dot files such as the lock and links without a
      // target, which the default filter would leave out.
      EXPECT_EQ(QDir(stagingFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                c.left);
    }
    // The case with a registry path leaves its switch pending, and another case could not begin
    // one until it is settled.
    if (const auto pending = store.load().pendingSwitch) store.abandonSwitch(*pending);
  }
  EXPECT_EQ(readBytes(folder.at("lock-target")), "keep me");
  EXPECT_TRUE(QFileInfo::exists(folder.at(QString::fromStdString(store.layout().stagingPrefix()))))
      << "the staging area itself stays";
}

TEST_F(RegistryOperationsTest, BackupSourcesNameTheActiveLibraryOnly) {
  const AccountRegistrySnapshot anonymous = store.load();
  const LibraryBackupSource local = store.backupSource(folder.urlOf("notes.vaskmere"), anonymous);
  // The anonymous library has no local ID, so its identity is "local:" followed by its path. An
  // account's library uses the record's local ID and also carries the account key.
  EXPECT_EQ(local.identity, (LibraryBackupIdentity{"local:notes.vaskmere", "notes.vaskmere", std::nullopt}));
  EXPECT_EQ(local.databaseURL, folder.urlOf("notes.vaskmere"));

  const AccountRecord alice = activateAlice();
  const AccountRegistrySnapshot active = store.load();
  const LibraryBackupSource account = store.backupSource(fileOf(alice), active);
  EXPECT_EQ(account.identity, (LibraryBackupIdentity{alice.localID, alice.databasePath, kAlice}));
  EXPECT_THROW(store.backupSource(folder.urlOf("notes.vaskmere"), active), LibraryBackupFailure);

  // From here on even the active library is refused, because a pending switch may be about to
  // replace it.
  store.beginSwitch(std::nullopt, std::nullopt, std::nullopt, false, false);
  // Caught by hand, since failsWith accepts an AccountRegistryFailure and this is a
  // LibraryBackupFailure, whose kind is checked separately.
  try {
    store.backupSource(fileOf(alice), store.load());
    FAIL() << "named a library while a switch is pending";
  } catch (const LibraryBackupFailure& failure) {
    EXPECT_EQ(failure.kind(), LibraryBackupFailure::Kind::staleSource);
  }
}

TEST_F(RegistryOperationsTest, BeginningASwitchChecksTheTargetAndCandidate) {
  const AccountRecord alice = store.ensureAccount(kAlice, std::nullopt);
  store.ensureAccount(kBob, std::nullopt);
  writeBytes(fileOf(alice).toLocalFile(), "alice");
  const QUrl anonymousArea = store.createAnonymousURL();
  // The values are computed as the array is built, so the staged file and Alice's database exist
  // before the first attempt. That leaves the pairing of target and candidate as the reason for
  // refusal.
  const struct {
    const char* what;
    std::optional<AccountKey> target;
    std::optional<QUrl> candidate;
    AccountRegistryFailure expected;
  } cases[] = {
      {"unknown target", kCarol, std::nullopt, Kind::unknownAccount},
      {"anonymous to a staging file", std::nullopt, stagedDatabase(), Kind::accountMismatch},
      {"account to the anonymous database", kBob, folder.urlOf("notes.vaskmere"), Kind::accountMismatch},
      {"account to another's database", kBob, fileOf(alice), Kind::accountMismatch},
      {"account to the anonymous area", kBob, anonymousArea, Kind::unsafePath},
      {"candidate outside the root", kBob, QUrl::fromLocalFile("/tmp/notes.vaskmere"), Kind::unsafePath},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsWith(c.expected, [&] { store.beginSwitch(c.target, c.candidate, std::nullopt, false, false); })) << c.what;
    // A refused begin must leave no journal, or the next case would fail with switchInProgress
    // instead of its own reason.
    EXPECT_FALSE(store.load().pendingSwitch.has_value()) << c.what;
  }
  // No target means the anonymous library, and without a candidate the switch leads to its current
  // path. Source and candidate are then the same "notes.vaskmere", which is allowed.
  const AccountSwitchJournal anonymous = store.beginSwitch(std::nullopt, std::nullopt, std::nullopt, false, false);
  EXPECT_EQ(anonymous.candidateDatabasePath, "notes.vaskmere");
  EXPECT_EQ(anonymous.sourceDatabasePath, "notes.vaskmere");
  EXPECT_EQ(anonymous.targetNeedsImport, std::optional(false));
  EXPECT_EQ(anonymous.preservesDirtyCache, std::optional(false));
  EXPECT_TRUE(failsWith(Kind::switchInProgress, [&] { store.beginSwitch(kAlice, std::nullopt, std::nullopt, false, false); }));
  EXPECT_EQ(store.load().pendingSwitch, anonymous);
}

TEST_F(RegistryOperationsTest, FinishingAndAbandoningNeedTheVeryJournal) {
  const AccountRecord alice = store.ensureAccount(kAlice, std::nullopt);
  const QUrl candidate = stagedDatabase();
  const AccountSwitchJournal journal = store.beginSwitch(kAlice, candidate, std::nullopt, false, false);
  AccountSwitchJournal otherID = journal;
  // Everything but the ID equals the pending journal, so a match on target and paths is not enough
  // to settle a switch.
  otherID.id = document::Uuid(document::Uuid::Bytes{1});
  EXPECT_TRUE(failsWith(Kind::staleSwitch, [&] { store.finishSwitch(otherID); }));
  EXPECT_TRUE(failsWith(Kind::staleSwitch, [&] { store.abandonSwitch(otherID); }));

  ASSERT_TRUE(QFile::remove(candidate.toLocalFile()));
  EXPECT_TRUE(failsWith(Kind::missingCandidate, [&] { store.finishSwitch(journal); }));
  // A finish refused for its candidate keeps the journal pending, so it can be tried again or
  // abandoned.
  EXPECT_EQ(store.load().pendingSwitch, journal);
  // Creates a folder under the database's own file name, so that something exists at the path but
  // is not a file.
  ASSERT_TRUE(QDir().mkpath(candidate.toLocalFile()));
  EXPECT_TRUE(failsWith(Kind::missingCandidate, [&] { store.finishSwitch(journal); })) << "a folder is no database";

  store.abandonSwitch(journal);
  const QByteArray abandoned = readBytes(store.registryPath());
  EXPECT_TRUE(failsWith(Kind::staleSwitch, [&] { store.finishSwitch(journal); }));
  EXPECT_EQ(readBytes(store.registryPath()), abandoned);
  // Beginning, failing to finish and abandoning do not count as generations, and Alice's record
  // keeps its own database path although a candidate had been named.
  EXPECT_EQ(store.load().generation, 0u);
  EXPECT_EQ(store.load().accounts[0], alice);
}

TEST_F(RegistryOperationsTest, ADirtyDatabaseIsReplacedOnlyWhenTheSwitchPreservesIt) {
  const AccountRecord alice = activateAlice();
  store.setLocalState(AccountLocalState::dirtyUnsynced, kAlice);
  // The last two arguments are the import flag and the flag that preserves a dirty database.
  // beginSwitch accepts this combination; finishSwitch is where the unsynced database is
  // protected.
  const AccountSwitchJournal careless = store.beginSwitch(kAlice, stagedDatabase(), std::nullopt, true, false);
  EXPECT_TRUE(failsWith(Kind::accountMismatch, [&] { store.finishSwitch(careless); }));
  store.abandonSwitch(careless);
  const QUrl fresh = stagedDatabase();
  store.setRemoteHead("abcd", kAlice);
  store.finishSwitch(store.beginSwitch(kAlice, fresh, std::nullopt, true, true));
  const AccountRecord replaced = *store.record(kAlice);
  EXPECT_EQ(replaced.databasePath, store.relativePath(fresh));
  // The dirty database is not lost: its path moves to the retained list while the staged file
  // becomes the current one.
  EXPECT_EQ(replaced.retainedDatabasePaths, std::vector<std::string>{alice.databasePath});
  EXPECT_EQ(replaced.needsImport, std::optional(true));
  EXPECT_EQ(replaced.remoteHead, std::optional<std::string>("abcd")) << "same account: the head stays";
  // One generation from activateAlice and one from this finish; the refused finish in between
  // added none.
  EXPECT_EQ(store.load().generation, 2u);
}

// A change of active account clears the remote head on both sides, the one left and the one
// entered, but a pending push commit is kept.
TEST_F(RegistryOperationsTest, SwitchingBetweenAccountsClearsBothRemoteHeads) {
  activateAlice();
  const AccountRecord bob = store.ensureAccount(kBob, std::nullopt);
  writeBytes(fileOf(bob).toLocalFile(), "bob");
  store.setRemoteHead("aaaa", kAlice);
  store.setRemoteHead("bbbb", kBob);
  store.setPendingPushCommit("cccc", kBob);
  store.finishSwitch(store.beginSwitch(kBob, std::nullopt, std::nullopt, false, false));
  const AccountRegistrySnapshot snapshot = store.load();
  EXPECT_EQ(snapshot.activeAccount, kBob);
  EXPECT_EQ(snapshot.record(kAlice)->remoteHead, std::nullopt);
  EXPECT_EQ(snapshot.record(kBob)->remoteHead, std::nullopt);
  // A false import flag ends up as no value in the record, whereas the journal stores it as an
  // explicit false.
  EXPECT_EQ(snapshot.record(kBob)->needsImport, std::nullopt);
  EXPECT_EQ(snapshot.record(kBob)->pendingPushCommit, std::optional<std::string>("cccc"));
}

// This is the one switch in these tests that carries a commit. Finishing it retires the anonymous
// database path and chooses a fresh one, so that the published notes are not also the local
// library.
TEST_F(RegistryOperationsTest, PublishingTheAnonymousLibraryRetiresItAndARevertTakesItBack) {
  const AccountRecord alice = store.ensureAccount(kAlice, std::nullopt);
  const QUrl candidate = stagedDatabase();
  const AccountSwitchJournal journal = store.beginSwitch(kAlice, candidate, std::string("abcd"), false, false);
  EXPECT_TRUE(failsWith(Kind::staleSwitch, [&] { store.revertFinishedSwitch(journal); })) << "still pending";
  store.finishSwitch(journal);
  AccountRegistrySnapshot finished = store.load();
  EXPECT_EQ(finished.retiredAnonymousDatabasePaths, std::vector<std::string>{"notes.vaskmere"});
  EXPECT_TRUE(store.layout().isAnonymousDatabasePath(finished.anonymousDatabasePath));
  EXPECT_NE(finished.anonymousDatabasePath, "notes.vaskmere");
  // The new anonymous path is just a name at this point; no file is created for it.
  EXPECT_FALSE(QFileInfo::exists(store.containedURL(finished.anonymousDatabasePath).toLocalFile()));
  EXPECT_EQ(finished.activeDatabasePath(), store.relativePath(candidate));
  // Alice's first path is retained even though no file was ever written there, because the list
  // follows the record and not the disk.
  EXPECT_EQ(finished.record(kAlice)->retainedDatabasePaths, std::vector<std::string>{alice.databasePath});
  EXPECT_EQ(finished.generation, 1u);

  // Any pending switch blocks a revert, even one unrelated to the journal being reverted.
  const AccountSwitchJournal other = store.beginSwitch(std::nullopt, std::nullopt, std::nullopt, false, false);
  EXPECT_TRUE(failsWith(Kind::staleSwitch, [&] { store.revertFinishedSwitch(journal); }));
  store.abandonSwitch(other);

  store.revertFinishedSwitch(journal);
  const AccountRegistrySnapshot reverted = store.load();
  EXPECT_EQ(reverted.anonymousDatabasePath, "notes.vaskmere");
  EXPECT_TRUE(reverted.retiredAnonymousDatabasePaths.empty());
  EXPECT_FALSE(reverted.activeAccount.has_value());
  // A revert counts forward: the finish made it 1 and the revert makes it 2, so the generation
  // does not return to 0 with the old paths.
  EXPECT_EQ(reverted.generation, 2u);
  EXPECT_EQ(reverted.record(kAlice)->databasePath, store.relativePath(candidate)) << "the finish's record changes stay";
  EXPECT_TRUE(failsWith(Kind::staleSwitch, [&] { store.revertFinishedSwitch(journal); })) << "Alice is no longer active";
}

TEST_F(RegistryOperationsTest, StartUpDropsAnInterruptedSwitchAndKeepsTheSource) {
  const AccountRecord alice = activateAlice();
  store.beginSwitch(std::nullopt, std::nullopt, std::nullopt, false, false);
  // Read while the switch is pending, so the comparison below shows that dropping it does not
  // advance the generation.
  const std::uint64_t generation = store.load().generation;
  EXPECT_TRUE(store.dropInterruptedSwitch());
  const AccountRegistrySnapshot snapshot = store.load();
  EXPECT_FALSE(snapshot.pendingSwitch.has_value());
  EXPECT_EQ(snapshot.generation, generation);
  EXPECT_EQ(snapshot.activeDatabasePath(), alice.databasePath);
  const QByteArray bytes = readBytes(store.registryPath());
  // With nothing pending the call returns false and leaves the file's bytes alone, so it can run
  // at every start.
  EXPECT_FALSE(store.dropInterruptedSwitch());
  EXPECT_EQ(readBytes(store.registryPath()), bytes);
}

}  // namespace
}  // namespace pallimer
