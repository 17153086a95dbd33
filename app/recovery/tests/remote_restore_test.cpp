// Restoring an account's damaged library from the account's copy, with a coordinator whose remote
// is a library file staged through the real account registry.
#include <QDir>
#include <QFileInfo>

#include "app/library_backup/library_file_stamp.h"
#include "app/library_backup/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/library_backup/tests/library_fixture.h"
#include "app/account_database/values/account_database_coordinator_failure.h"
#include "platform/testing/await_blocking.h"
#include "recovery_fixture.h"
#include "test_coordinator.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::settle;
using Kind = LibraryRestoreFailure::Kind;

const AccountKey kAlice{"prod", "alice"};
const AccountRoute kRoute{kAlice, "route-1", 7};
constexpr int kRemoteNotes = 20;

class RemoteRestore : public testing::RecoveryFixture {
 public:
  RemoteRestore() {
    moveToAccount(kRoute);
    remote = libraryFolder + "/remote.vaskmere";
    testing::writeVersion2Library(remote, kRemoteNotes);
    coordinator = std::make_shared<testing::FileCoordinator>(registry, remote);
  }

  // The account's library, damaged by SQL while closed and found corrupt at the next open.
  std::unique_ptr<NoteStore> damagedStore() {
    testing::damageBySQL(live);
    auto store = openStore();
    EXPECT_TRUE(store->libraryRecoveryIssue().has_value());
    configureBackups(*store, false);
    return store;
  }
  LibraryRemoteRestoreProposal prepare(NoteStore& store, platform::CancellationToken cancel = {}) {
    return awaitBlocking(store.prepareRemoteLibraryRestore(APISession{}, coordinator, cancel));
  }
  LibraryRestoration restore(NoteStore& store, const LibraryRemoteRestoreProposal& proposal) {
    return awaitBlocking(store.restoreRemoteLibrary(LibraryRemoteRestoreConsent{proposal}, APISession{}, coordinator, nullptr));
  }
  QString remote;
  std::shared_ptr<testing::FileCoordinator> coordinator;
};

TEST_F(RemoteRestore, APreparationThatNoLongerHoldsAfterTheDownloadDiscardsTheCopy) {
  struct Case {
    const char* name;
    std::function<void(RemoteRestore&, NoteStore&, platform::CancellationSource&)> duringFetch;
    bool cancelled;
  };
  const Case cases[] = {
      {"the live file was touched",
       [](RemoteRestore& f, NoteStore&, auto&) {
         testing::LibraryConnection(f.live).exec("UPDATE notes SET id = 'worse' WHERE id = 'bad'");
       },
       false},
      {"the issue was replaced",
       [](RemoteRestore& f, NoteStore& store, auto&) {
         NoteStoreRecoveryAccess::recordFailure(store, testing::noteIdentityDamage(), QUrl::fromLocalFile(f.live + "-x"));
       },
       false},
      {"the task was cancelled", [](RemoteRestore&, NoteStore&, platform::CancellationSource& source) { source.cancel(); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = damagedStore();
    platform::CancellationSource cancellation;
    NoteStore* open = store.get();
    QUrl staged;
    coordinator->duringFetch = [&] {
      staged = coordinator->copies.begin()->second.file.databaseURL;
      c.duringFetch(*this, *open, cancellation);
    };
    if (c.cancelled) {
      EXPECT_THROW(prepare(*store, cancellation.token()), platform::CancelledError);
    } else {
      try {
        prepare(*store);
        ADD_FAILURE() << "prepared";
      } catch (const LibraryRestoreFailure& failure) {
        EXPECT_EQ(failure.kind(), Kind::staleConsent);
      }
    }
    EXPECT_TRUE(coordinator->copies.empty());
    EXPECT_FALSE(QFileInfo::exists(staged.toLocalFile()));
    EXPECT_FALSE(NoteStoreRecoveryAccess::preparedID(*store).has_value());
    EXPECT_FALSE(store->isLibraryRecoveryBusy());
    coordinator->duringFetch = nullptr;
    store.reset();
    settle();
  }
}

TEST_F(RemoteRestore, AValidLiveFileFetchesNothing) {
  auto store = openStore();
  configureBackups(*store);
  NoteStoreRecoveryAccess::recordFailure(*store, testing::diskFull(), liveURL);
  try {
    prepare(*store);
    ADD_FAILURE() << "prepared";
  } catch (const LibraryRestoreFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::notCorruption);
  }
  EXPECT_EQ(coordinator->fetches, 0);
}

TEST_F(RemoteRestore, RefusalsAtConfirmationKeepTheProposalOrTheDamagedFile) {
  auto store = damagedStore();
  const LibraryRemoteRestoreProposal proposal = prepare(*store);
  coordinator->operationInProgress = true;
  try {
    restore(*store, proposal);
    ADD_FAILURE() << "restored";
  } catch (const AccountDatabaseCoordinatorFailure& failure) {
    EXPECT_EQ(failure.kind(), AccountDatabaseCoordinatorFailure::Kind::operationInProgress);
  }
  EXPECT_EQ(NoteStoreRecoveryAccess::preparedID(*store), proposal.id);
  coordinator->operationInProgress = false;

  coordinator->copies.clear();
  const LibraryFileStamp stamp = LibraryFileStamp::read(liveURL);
  try {
    restore(*store, proposal);
    ADD_FAILURE() << "restored";
  } catch (const LibraryRestoreFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::staleRemote);
  }
  EXPECT_EQ(LibraryFileStamp::read(liveURL), stamp);
  EXPECT_FALSE(QFileInfo::exists(libraryFolder + "/.recovery/corrupted"));
  EXPECT_FALSE(coordinator->operationInProgress);
  EXPECT_FALSE(coordinator->recoveryOperationInProgress);
}

TEST_F(RemoteRestore, ARestoredCopyIsJournaledAsRemoteAndItsDownloadRemoved) {
  auto store = damagedStore();
  const LibraryRemoteRestoreProposal proposal = prepare(*store);
  const QString staged = proposal.copy.file.databaseURL.toLocalFile();
  const LibraryRestoration restoration = restore(*store, proposal);
  EXPECT_EQ(store->notes().size(), static_cast<std::size_t>(kRemoteNotes));
  EXPECT_FALSE(QFileInfo::exists(staged));
  EXPECT_TRUE(coordinator->copies.empty());
  EXPECT_FALSE(coordinator->operationInProgress);
  EXPECT_FALSE(coordinator->recoveryOperationInProgress);
  EXPECT_FALSE(store->libraryRecoveryIssue().has_value());
  EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::restoredRemote), 1);
  LibraryRecoveryStorage storage(QUrl::fromLocalFile(libraryFolder));
  const LibraryRecoveryJournal journal = storage.read(restoration.artifactURL.toLocalFile());
  EXPECT_EQ(journal.phase, LibraryRecoveryPhase::activated);
  EXPECT_EQ(journal.remoteRoute, kRoute);
  EXPECT_TRUE(journal.remoteDownloadedAt.has_value());
  EXPECT_EQ(journal.remoteRegistryGeneration, proposal.copy.registryGeneration);
  EXPECT_EQ(journal.remoteRegistryRoute, kRoute);
}

}  // namespace
}  // namespace pallimer
