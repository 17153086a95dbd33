// Restoring an account's damaged library from the account's copy, each row against both
// coordinators: the test double whose remote is a library file staged through the real account
// registry, and the real account database coordinator downloading the account's remote over TLS.
#include <QDir>
#include <QFileInfo>

#include "app/library_backup/library_file_stamp.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/library_backup/tests/library_fixture.h"
#include "app/account_database/values/account_database_coordinator_failure.h"
#include "platform/testing/await_blocking.h"
#include "recovery_fixture.h"
#include "remote_coordinator_setup.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::settle;
using Kind = LibraryRestoreFailure::Kind;

using testing::kRemoteNotes;

struct CoordinatorKind {
  const char* name;
  testing::CoordinatorSetupFactory make;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the
// parameter's raw bytes.
void PrintTo(const CoordinatorKind& kind, std::ostream* out) { *out << kind.name; }

class RemoteRestore : public testing::RecoveryFixture, public ::testing::WithParamInterface<CoordinatorKind> {
 public:
  // The order matters: the coordinator's setup needs the remote file, the account move needs the
  // route that the setup yields, and the staging baseline is taken last so that it includes the
  // live library the move staged.
  RemoteRestore() {
    const QString remote = libraryFolder + "/remote.vaskmere";
    testing::writeVersion2Library(remote, kRemoteNotes);
    setup = GetParam().make(registry, remote);
    coordinator = setup->coordinator();
    moveToAccount(setup->route());
    stagedAtStart = stagingEntries();
  }

  // The account's library, damaged by SQL while closed and found corrupt at the next open.
  std::unique_ptr<NoteStore> damagedStore() {
    // The damage is done before the store opens, so the open itself finds it and records the issue
    // that the restore starts from. Backups are configured without waiting for a schedule.
    testing::damageBySQL(live);
    auto store = openStore();
    EXPECT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
    configureBackups(*store, false);
    return store;
  }
  LibraryRemoteRestoreProposal prepare(NoteStore& store, platform::CancellationToken cancel = {}) {
    return awaitBlocking(store.prepareRemoteLibraryRestore(setup->session(), coordinator, cancel));
  }
  // Consents to the proposal exactly as prepared, so a refusal comes from what changed between the
  // two calls.
  LibraryRestoration restore(NoteStore& store, const LibraryRemoteRestoreProposal& proposal) {
    return awaitBlocking(
        store.restoreRemoteLibrary(LibraryRemoteRestoreConsent{proposal}, setup->session(), coordinator, nullptr));
  }
  // The registry's staging folder; it holds the live library (staged before its switch), and once
  // every download is removed, nothing more.
  QStringList stagingEntries() const {
    // Lists top-level names only, which is enough to compare with stagedAtStart: a leftover
    // download shows up as an extra entry.
    return QDir(registry->layout().root() + "/" + QString::fromStdString(registry->layout().stagingPrefix()))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  }
  // Whether the coordinator still holds the copy as registered.
  bool registered(const LibraryRemoteCopy& copy) {
    // Asks by validating, with the flag that demands a registered copy. A staleRemote counts as
    // not registered, whichever check raised it; any other failure propagates and fails the test.
    try {
      awaitBlocking(coordinator->validateRemoteLibraryRecovery(copy, setup->session(), true));
    } catch (const LibraryRestoreFailure& failure) {
      if (failure.kind() == Kind::staleRemote) return false;
      throw;
    }
    return true;
  }
  // False only when no operation is under way and the coordinator holds no recovery, so a test
  // that expects false checks both.
  bool held() { return setup->operationInProgress() || awaitBlocking(coordinator->holdsLibraryRecovery()); }

  std::unique_ptr<testing::CoordinatorSetup> setup;
  // Declared after setup, so the fixture's reference is released before the setup's destructor
  // drops its own.
  std::shared_ptr<LibraryRecoveryCoordinator> coordinator;
  QStringList stagedAtStart;
};

// Each case changes something while the download is running, after the copy is staged, so the
// checks made before the download have already passed. The preparation must then fail, and neither
// the copy nor a prepared restore nor the busy state may remain.
TEST_P(RemoteRestore, APreparationThatNoLongerHoldsAfterTheDownloadDiscardsTheCopy) {
  struct Case {
    const char* name;
    std::function<void(RemoteRestore&, NoteStore&, platform::CancellationSource&)> duringFetch;
    bool cancelled;
  };
  const Case cases[] = {
      {"the live file was touched",
       [](RemoteRestore& f, NoteStore&, auto&) {
         // Renames the damaged note, so the file is still damaged but is no longer the file the
         // preparation started from.
         testing::LibraryConnection(f.live).exec("UPDATE notes SET id = 'worse' WHERE id = 'bad'");
       },
       false},
      {"the issue was replaced",
       [](RemoteRestore& f, NoteStore& store, auto&) {
         // Records a new failure under another path. The live file stays untouched, so only the
         // store's issue differs.
         store.recordLibraryFailure(testing::noteIdentityDamage(), QUrl::fromLocalFile(f.live + "-x"));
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
    // The hook notes the staged path before it disturbs anything, because a failed preparation
    // returns no proposal to read it from.
    setup->duringDownload([&](const QUrl& copy) {
      staged = copy;
      c.duringFetch(*this, *open, cancellation);
    });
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
    // Shows that the download did take place. With an empty path the next check would pass without
    // proving anything.
    EXPECT_FALSE(staged.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(staged.toLocalFile()));
    EXPECT_EQ(stagingEntries(), stagedAtStart);
    EXPECT_FALSE(store->preparedLibraryRestoreID().has_value());
    EXPECT_FALSE(store->recovery().isLibraryRecoveryBusy());
    // The hook captures this iteration's locals by reference, so it must be cleared before they go
    // out of scope.
    setup->duringDownload(nullptr);
    store.reset();
    settle();
  }
}

// The library is intact and the recorded failure is a full disk, so there is no corruption to
// repair. The refusal must come before the coordinator is asked for a copy, hence zero downloads.
TEST_P(RemoteRestore, AValidLiveFileFetchesNothing) {
  auto store = openStore();
  configureBackups(*store);
  store->recordLibraryFailure(testing::diskFull(), liveURL);
  try {
    prepare(*store);
    ADD_FAILURE() << "prepared";
  } catch (const LibraryRestoreFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::notCorruption);
  }
  EXPECT_EQ(setup->downloads(), 0);
}

// Covers two refusals in sequence. A busy coordinator is a passing obstacle, so the proposal stays
// prepared and can be confirmed again; a copy that is gone makes the proposal stale, and then the
// damaged library must stay in place.
TEST_P(RemoteRestore, RefusalsAtConfirmationKeepTheProposalOrTheDamagedFile) {
  auto store = damagedStore();
  const LibraryRemoteRestoreProposal proposal = prepare(*store);
  // Another recovery holds the coordinator.
  awaitBlocking(coordinator->beginLibraryRecovery());
  try {
    restore(*store, proposal);
    ADD_FAILURE() << "restored";
  } catch (const AccountDatabaseCoordinatorFailure& failure) {
    EXPECT_EQ(failure.kind(), AccountDatabaseCoordinatorFailure::Kind::operationInProgress);
  }
  EXPECT_EQ(store->preparedLibraryRestoreID(), proposal.id);
  // Frees the coordinator, so the second attempt gets past the busy check and fails for its own
  // reason.
  awaitBlocking(coordinator->endLibraryRecovery());

  // The coordinator no longer holds the download.
  awaitBlocking(coordinator->discardRemoteLibraryRecovery(proposal.copy));
  // Taken just before the attempt. An equal stamp afterwards, with no "corrupted" folder, shows
  // that the refusal came before the live file was touched or set aside.
  const LibraryFileStamp stamp = LibraryFileStamp::read(liveURL);
  try {
    restore(*store, proposal);
    ADD_FAILURE() << "restored";
  } catch (const LibraryRestoreFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::staleRemote);
  }
  EXPECT_EQ(LibraryFileStamp::read(liveURL), stamp);
  EXPECT_FALSE(QFileInfo::exists(libraryFolder + "/.recovery/corrupted"));
  // The refused restore must also have let go of the coordinator, or later recoveries would be
  // turned away as in the first half.
  EXPECT_FALSE(held());
}

// Follows a successful restore through to its traces: the notes, the removed download, the
// released coordinator, the cleared issue, one analytics event and the journal.
TEST_P(RemoteRestore, ARestoredCopyIsJournaledAsRemoteAndItsDownloadRemoved) {
  auto store = damagedStore();
  const LibraryRemoteRestoreProposal proposal = prepare(*store);
  const QString staged = proposal.copy.file.databaseURL.toLocalFile();
  const LibraryRestoration restoration = restore(*store, proposal);
  // The account's library was made with three notes and the remote with 20, so a count of 20 can
  // only come from the downloaded copy.
  EXPECT_EQ(store->list().notes().size(), static_cast<std::size_t>(kRemoteNotes));
  EXPECT_FALSE(QFileInfo::exists(staged));
  EXPECT_EQ(stagingEntries(), stagedAtStart);
  EXPECT_FALSE(registered(proposal.copy));
  EXPECT_FALSE(held());
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::restoredRemote), 1);
  LibraryRecoveryStorage storage(QUrl::fromLocalFile(libraryFolder));
  // The journal lies with the artifact that the restoration names. It must have reached its
  // activated phase and carry the route and registry generation the copy was registered under.
  const LibraryRecoveryJournal journal = storage.read(restoration.artifactURL.toLocalFile());
  EXPECT_EQ(journal.phase, LibraryRecoveryPhase::activated);
  EXPECT_EQ(journal.remoteRoute, setup->route());
  EXPECT_TRUE(journal.remoteDownloadedAt.has_value());
  EXPECT_EQ(journal.remoteRegistryGeneration, proposal.copy.registryGeneration);
  EXPECT_EQ(journal.remoteRegistryRoute, setup->route());
}

// Wraps the constructor in a function of the factory's signature, so both kinds fit the same
// parameter.
std::unique_ptr<testing::CoordinatorSetup> fileDouble(std::shared_ptr<AccountRegistry> registry, const QString& remote) {
  return std::make_unique<testing::FileCoordinatorSetup>(std::move(registry), remote);
}

// Runs the four tests once per coordinator, eight in all. The name becomes the test's suffix, as
// in "AValidLiveFileFetchesNothing/Real", so it must be unique and may hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Coordinators, RemoteRestore,
                         ::testing::Values(CoordinatorKind{"FileDouble", fileDouble},
                                           CoordinatorKind{"Real", testing::makeTlsCoordinatorSetup}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pallimer
