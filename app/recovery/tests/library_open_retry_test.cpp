// Retrying the library open on real files: each road, and the failures that keep the incident.
#include <QDir>
#include <QFile>

#include "app/library_backup/library_backup_failure.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/account_database/values/account_database_coordinator_failure.h"
#include "platform/testing/await_blocking.h"
#include "recovery_fixture.h"
#include "test_coordinator.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::settle;
using Kind = LibraryRestoreFailure::Kind;

// Puts a store into a failed state, calls retryLibraryOpen and checks what became of the incident,
// the notes and the backups. The successful roads are a fresh open, a reopen of a loaded library
// and the activation of a restore that was installed but not finished. The other tests cover
// retries that fail or are refused, where the incident must keep its id. Most tests need an issue
// in place before they retry, because a retry without one is refused as busy.
class LibraryOpenRetry : public testing::RecoveryFixture {
 public:
  void retry(NoteStore& store, std::shared_ptr<LibraryRecoveryCoordinator> coordinator = {}) {
    awaitBlocking(store.retryLibraryOpen(std::move(coordinator)));
  }
  // Gives the kind of a refused retry. Success and every other exception both come back as
  // nullopt, so a test that expects another exception type has to call retry itself.
  std::optional<Kind> retryFailure(NoteStore& store) {
    try {
      retry(store);
    } catch (const LibraryRestoreFailure& failure) {
      return failure.kind();
    } catch (...) {
    }
    return std::nullopt;
  }
  // A store whose library was restored from its backup but failed before its activation was
  // journaled.
  std::unique_ptr<NoteStore> installedNotActivated() {
    {
      // The inner scope closes this store once a backup is accepted, so the file is damaged with
      // no store of the test on it and there is a copy to restore from.
      auto first = openStore();
      addNote(*first, "kept");
      configureBackups(*first);
      waitFor([this] { return acceptedBackup().has_value(); });
    }
    settle();
    testing::damageBySQL(live);
    auto store = openStore();
    configureBackups(*store, false);
    const LibraryRestoreProposal proposal = awaitBlocking(store->prepareLocalLibraryRestore());
    // The hook throws just before the active library is validated, after the restored file was
    // installed. The restore then ends in LibraryActivationIncomplete, and the store keeps the
    // pending activation and its issue for the retry to work on.
    auto storage = std::make_shared<LibraryRecoveryStorage>(
        QUrl::fromLocalFile(libraryFolder), [](LibraryRecoveryStorage::Point point, const QString&) {
          if (point == LibraryRecoveryStorage::Point::beforeActiveValidation) throw std::runtime_error("power cut");
        });
    EXPECT_THROW(awaitBlocking(store->restoreLocalLibrary(LibraryRestoreConsent{proposal}, storage, nullptr)),
                 LibraryActivationIncomplete);
    return store;
  }
};

// The file itself is sound and only the injected error stops the first open, so the retry finds
// the saved note again.
TEST_F(LibraryOpenRetry, AFolderWithoutARegistryOpensAfresh) {
  {
    auto first = openStore();
    addNote(*first, "text");
  }
  settle();
  injection->failNext("open", testing::diskFull());
  auto store = openStore();
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
  retry(*store);
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_TRUE(store->canEditLibrary());
  EXPECT_EQ(noteTexts(*store), "text;");
  EXPECT_FALSE(store->backupHold().isHeld());
  // This test never configures backups itself; one is still accepted once the retry has lifted the
  // hold.
  waitFor([this] { return acceptedBackup().has_value(); });
}

// The issue comes from a failed save at quit, not from opening, so the library is already loaded
// when the retry starts.
TEST_F(LibraryOpenRetry, ALoadedLibraryIsReopenedInPlace) {
  auto store = openStore();
  addNote(*store, "text");
  configureBackups(*store);
  store->report(testing::diskFull(), "Could not save edits before leaving the app",
                                  ErrorOwner::termination());
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
  retry(*store);
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_TRUE(store->canEditLibrary());
  EXPECT_EQ(noteTexts(*store), "text;");
}

// A failed retry must leave the same incident id, carry the diagnosis of the open error and drop
// the busy flag. A flag left set would have later retries refused as busy.
TEST_F(LibraryOpenRetry, FailuresKeepTheIncidentAndPreferTheStoresOwnOpenError) {
  struct Case {
    const char* name;
    std::function<void(LibraryOpenRetry&)> damage;
    LibraryFailureDiagnosis expected;
  };
  const Case cases[] = {
      {"still damaged", [](LibraryOpenRetry& f) { testing::damageBySQL(f.live); },
       LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity)},
      {"the open fails again", [](LibraryOpenRetry& f) { f.injection->failNext("open", testing::diskFull(), 2); },
       LibraryFailureDiagnosis::operational(LibraryOperationalFailure::diskFull)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so each starts by emptying it; otherwise the damaged file of the
    // first case would reach the second.
    QDir(libraryFolder).removeRecursively();
    QDir().mkpath(libraryFolder);
    {
      auto first = openStore();
      addNote(*first, "text");
    }
    settle();
    c.damage(*this);
    auto store = openStore();
    configureBackups(*store, false);
    const document::Uuid incident = store->recovery().libraryRecoveryIssue()->id;
    EXPECT_ANY_THROW(retry(*store));
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->id, incident);
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, c.expected);
    EXPECT_FALSE(store->recovery().isLibraryRecoveryBusy());
    store.reset();
    settle();
    // The old registry object served the folder that the next case deletes, so it is replaced as
    // well.
    registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(libraryFolder));
  }
}

// The restore counts as an outcome only once it is activated: the restoredLocal event goes from 0
// to 1 across the retry, while the recorded restoration stays equal to the one installed earlier.
TEST_F(LibraryOpenRetry, AnInstalledRestoreIsActivatedWithItsOwnOutcome) {
  auto store = installedNotActivated();
  const LibraryRestoration installed = *store->recovery().lastLibraryRecovery();
  EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::restoredLocal), 0);
  retry(*store);
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_FALSE(store->hasPendingLibraryActivation());
  EXPECT_EQ(store->recovery().lastLibraryRecovery(), installed);
  EXPECT_EQ(noteTexts(*store), "kept;");
  EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::restoredLocal), 1);
  // A separate storage object reads the phase, so the check rests on the journal in the folder and
  // not on the store's own state.
  LibraryRecoveryStorage journal(QUrl::fromLocalFile(libraryFolder));
  EXPECT_EQ(journal.read(installed.artifactURL.toLocalFile()).phase, LibraryRecoveryPhase::activated);
}

// The pending activation belongs to the incident it was made for. With a newer issue in place the
// retry is refused as staleConsent, and both the activation and the newer issue stay.
TEST_F(LibraryOpenRetry, APendingActivationOfAnOlderIncidentIsKept) {
  auto store = installedNotActivated();
  LibraryRecoveryIssue newer = *store->recovery().libraryRecoveryIssue();
  // Any different id will do; a new note is a handy source of one.
  newer.id = testing::textNote("x").id;
  store->recovery().setLibraryRecoveryIssue(newer);
  EXPECT_EQ(retryFailure(*store), Kind::staleConsent);
  EXPECT_TRUE(store->hasPendingLibraryActivation());
  EXPECT_EQ(store->recovery().libraryRecoveryIssue()->id, newer.id);
}

// A retry is refused without an issue, during a recovery and while the coordinator runs an
// operation. Once all three are cleared, the same store and coordinator succeed, so the refusals
// left nothing behind that blocks a retry.
TEST_F(LibraryOpenRetry, RefusalsThatChangeNothing) {
  auto store = openStore();
  EXPECT_EQ(retryFailure(*store), Kind::busy);  // no issue
  store->recordLibraryFailure(testing::diskFull(), liveURL);
  store->recovery().setLibraryRecoveryBusy(true);
  EXPECT_EQ(retryFailure(*store), Kind::busy);
  store->recovery().setLibraryRecoveryBusy(false);

  auto coordinator = std::make_shared<testing::FileCoordinator>(registry, QString());
  coordinator->operationInProgress = true;
  // Compared after the refusal to show that the store did not move to another generation.
  const std::uint64_t generation = store->generation();
  try {
    // Calls retry directly, because retryFailure would turn this exception type into nullopt.
    retry(*store, coordinator);
    ADD_FAILURE() << "retried";
  } catch (const AccountDatabaseCoordinatorFailure& failure) {
    EXPECT_EQ(failure.kind(), AccountDatabaseCoordinatorFailure::Kind::operationInProgress);
  }
  EXPECT_EQ(store->generation(), generation);
  coordinator->operationInProgress = false;
  retry(*store, coordinator);
  // The retry must leave neither coordinator flag set, or the next operation would find it
  // occupied.
  EXPECT_FALSE(coordinator->operationInProgress);
  EXPECT_FALSE(coordinator->recoveryOperationInProgress);
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
}

}  // namespace
}  // namespace pallimer
