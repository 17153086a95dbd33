// The account's remote copy of a damaged library, fetched by the real
// coordinator over the real session transport from the account's remote over
// TLS: what a fetch refuses and what it leaves behind, and the later
// validations that find the copy stale.
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "app/account_sync/tests/transport_fixture.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_file_stamp.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_consent.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/library_backup/library_restore_failure.h"
#include "document/fresh_uuid.h"

namespace pallimer::testing {
namespace remote_library_copy_test {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;
using RestoreKind = LibraryRestoreFailure::Kind;

// Rethrowing is the only way to reach the message held in an exception_ptr. The pointer must not
// be null, as rethrow_exception has no defined behaviour for that, and an exception not derived
// from std::exception passes through to the caller.
std::string whatOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  }
}

// A test name from a case's words: "the session has no token" becomes
// "TheSessionHasNoToken".
std::string caseName(const std::string& words) {
  std::string name;
  bool upper = true;
  for (const char c : words) {
    // An apostrophe separates words just as a space does, so "another user's" ends as
    // "AnotherUserS". The result holds only letters and digits, as GoogleTest requires of
    // parameter names. The cast matters because isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// Expected texts come from the exception classes themselves, so a case compares messages without
// repeating their wording here.
std::string restoreFailure(RestoreKind kind) { return LibraryRestoreFailure(kind).what(); }
std::string coordinatorFailure(Failure::Kind kind) { return Failure(kind).what(); }

const std::string kNote1 = "00000000-0000-4000-8000-000000000001";
const std::string kNote2 = "00000000-0000-4000-8000-000000000002";
const std::string kNote3 = "00000000-0000-4000-8000-000000000003";

// Two devices share one bench: other publishes the remote, and the coordinator under test works
// through device. Each test breaks the live library itself, when it needs to, by calling damage().
class RemoteLibraryCopyTest : public TLSSyncTest {
 public:
  // The remote holds notes 1 to 3; this device's live library is the account's,
  // with notes 1 and 2 and one of them given an id no note can have: damaged,
  // as validation finds.
  void SetUp() override {
    TLSSyncTest::SetUp();
    account = bench.account.account();
    session = run(bench.account.session->ensureFresh());
    const QUrl seed = url("seed.vaskmere");
    makeLibrary(seed, {kNote1, kNote2, kNote3});
    const std::string seedHead = AccountDatabaseCoordinator::head(seed);
    // Published through other, so the device the coordinator uses has had no part in creating the
    // remote.
    route = publish(session, seed, seedHead, other);

    registry = std::make_shared<AccountRegistry>(url("library"));
    const std::optional<AccountRoute> registered = route;
    // The registry records the same route the service reports. The stale cases later change one
    // side at a time to pull the two apart.
    run(registry->ensureAccount(account, registered));
    const std::optional<AccountKey> key = account;
    live = run(registry->databaseURL(key));
    // Both notes are still intact here, which lets a test take a good backup before it calls
    // damage(). Two notes here against three on the remote also tell a fetched copy from a local
    // one.
    makeLibrary(live, {kNote1, kNote2});
    const std::optional<QUrl> candidate = live;
    const AccountSwitchJournal journal = run(registry->beginSwitch(key, candidate, std::nullopt, false, false));
    // Finishing the switch leaves none pending; a begin without this step is what one of the
    // refusal cases sets up.
    run(registry->finishSwitch(journal));
    coordinator = std::make_unique<AccountDatabaseCoordinator>(bench.environment(), registry, device.transport,
                                                               bench.provisioning, lifecycle, AccountNoteMerge::pull);
  }
  void TearDown() override {
    // The coordinator goes first because it was built on this transport, which is then drained
    // before the base class tears its part down.
    coordinator.reset();
    run(device.transport->drainAndInvalidate(account));
    TLSSyncTest::TearDown();
  }

  FakeSyncProvisioningService& service() { return bench.service; }
  // The coordinator hears the account's route, as the service reports it,
  // changed by change.
  void reportStatus(const std::function<void(RemoteStatus&)>& change) {
    auto scripted = std::make_shared<ScriptedAccountSyncProvisioning>();
    RemoteStatus status{RemotePhase::ready, route, std::nullopt};
    change(status);
    scripted->statuses = {status};
    coordinator = std::make_unique<AccountDatabaseCoordinator>(bench.environment(), registry, device.transport,
                                                               scripted, lifecycle, AccountNoteMerge::pull);
  }
  QUrl url(const std::string& name) const { return QUrl::fromLocalFile(QString::fromStdString(folder.path(name))); }
  // Note 1 keeps its row but loses its valid id, so the library still has two notes. A second call
  // changes nothing, since no row has the old id any more.
  void damage() {
    Vaskmere handle(pathOf(live));
    handle.execute("UPDATE notes SET id = 'bad' WHERE id = '" + kNote1 + "'");
  }
  // A backup of the live library, as it is now, accepted in the registry's ".recovery"; its file.
  QString backUpLive() {
    LibraryBackupStorage backups(registry->layout().root() + "/.recovery");
    const QUrl from = live;
    // The lambda is a coroutine, and its captured URL lives in the lambda object rather than in
    // the coroutine's frame. The local snapshot must therefore outlive the capture, which it does
    // because run waits for it to finish. The fingerprint is read from the destination, so it
    // describes the copy and not the live file.
    LibraryBackupStorage::Snapshot snapshot = [from](QUrl destination) -> QCoro::Task<LibrarySnapshot> {
      AccountDatabaseCoordinator::copyDatabase(from, destination);
      co_return LibrarySnapshot{from, LibraryRecoveryValidator::fingerprint(destination)};
    };
    // Nothing competes with the backup here, so the source is reported as still current.
    LibraryBackupStorage::StillCurrent current = []() -> QCoro::Task<bool> { co_return true; };
    const LibraryBackupSource of = source();
    const LibraryDate now(std::chrono::system_clock::now());
    return run(backups.capture(of, now, snapshot, current)).databaseURL.toLocalFile();
  }
  // Derived anew from the registry at each call, so a source taken earlier can differ from the
  // registry's present state. Tests use that gap on purpose.
  LibraryBackupSource source() {
    const AccountRegistrySnapshot snapshot = run(registry->load());
    return run(registry->backupSource(live, snapshot));
  }
  // Returns null when the fetch succeeds, and otherwise the exception itself, so callers can check
  // both that it failed and with what message. The source and session are parameters because
  // refusal cases pass altered ones.
  std::exception_ptr fetchFailure(const LibraryBackupSource& from, const APISession& as) {
    try {
      run(coordinator->fetchRemoteLibraryRecovery(from, as));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // Returns null when the copy is still valid. It uses the fixture's own session, so a failure
  // comes from the copy or from what it is compared with, not from an altered session.
  std::exception_ptr validationFailure(const LibraryRemoteCopy& copy) {
    try {
      run(coordinator->validateRemoteLibraryRecovery(copy, session, true));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // The staging folder's entries: none once every copy is removed.
  QStringList stagingEntries() const {
    // QDir lists nothing for a folder that does not exist, so a staging folder that was never
    // created counts as empty too.
    const QString area = registry->layout().root() + "/" + QString::fromStdString(registry->layout().stagingPrefix());
    return QDir(area).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  }

  AccountKey account;
  APISession session;
  // The route as published in SetUp, the value that fetched copies and journals are compared with.
  AccountRoute route;
  std::shared_ptr<AccountRegistry> registry;
  QUrl live;
  RecordingLifecycle lifecycle;
  SyncDevice other{bench};
  SyncDevice device{bench};
  // Declared last and so destroyed first, before the lifecycle and the device it was built with,
  // even if TearDown did not reset it.
  std::unique_ptr<AccountDatabaseCoordinator> coordinator;
};

TEST_F(RemoteLibraryCopyTest, AFetchClonesTheRemoteAndPinsTheRegistryItWasFetchedAgainst) {
  damage();
  const LibraryBackupSource from = source();
  const LibraryRemoteCopy copy = run(coordinator->fetchRemoteLibraryRecovery(from, session));
  EXPECT_FALSE(coordinator->operationInProgress());
  EXPECT_EQ(copy.source, from);
  EXPECT_EQ(copy.route, route);
  EXPECT_EQ(copy.registryRoute, route);
  EXPECT_EQ(copy.registryGeneration, run(registry->load()).generation);
  // Three notes can only come from the remote, as the live library has two.
  EXPECT_EQ(copy.file.validation.noteCount, 3);
  EXPECT_EQ(noteRows(copy.file.databaseURL).size(), 3u);
  EXPECT_EQ(copy.file.digest, LibraryBackupStorage::digest(copy.file.databaseURL.toLocalFile()));
  // The head is asked for through other, the device that published the remote, so the check does
  // not depend on the transport that made the clone.
  EXPECT_EQ(run(other.transport->remoteHead(route)), AccountDatabaseCoordinator::head(copy.file.databaseURL));
  EXPECT_EQ(validationFailure(copy), nullptr);

  // A second fetch replaces the first copy, file and entry.
  const LibraryRemoteCopy second = run(coordinator->fetchRemoteLibraryRecovery(from, session));
  EXPECT_FALSE(QFileInfo::exists(copy.file.databaseURL.toLocalFile()));
  // The same copy passed validation just before the second fetch, so only the replacement can have
  // made it stale.
  EXPECT_EQ(whatOf(validationFailure(copy)), restoreFailure(RestoreKind::staleRemote));
  EXPECT_EQ(validationFailure(second), nullptr);

  run(coordinator->discardRemoteLibraryRecovery(second));
  EXPECT_FALSE(QFileInfo::exists(second.file.databaseURL.toLocalFile()));
  EXPECT_EQ(whatOf(validationFailure(second)), restoreFailure(RestoreKind::staleRemote));
  // Discarding a copy that is already gone must not throw.
  run(coordinator->discardRemoteLibraryRecovery(second));
  EXPECT_TRUE(stagingEntries().isEmpty());
}

// The name becomes the test name. The arrange step may change the fixture, the source or the
// session, the last two being the test's own copies, and expected is the full message of the
// refusal.
struct RefusalCase {
  const char* name;
  std::function<void(RemoteLibraryCopyTest&, LibraryBackupSource&, APISession&)> arrange;
  std::string expected;
};

// Each case but the undamaged library calls damage(), so that the refusal comes from the one thing
// the case changes and not from a healthy library.
const RefusalCase kRefusals[] = {
    {"an accepted local backup exists",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       // The backup comes before the damage, so it is an intact one that could be restored
       // locally.
       f.backUpLive();
       f.damage();
     },
     restoreFailure(RestoreKind::localCopyAvailable)},
    {"only a kept local backup is intact",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       // The backup's file lies inside its published folder, and it is the folder that is renamed:
       // "x" becomes "x.kept." followed by a UUID. The backup's content stays as it was, so it
       // must still count as a local copy.
       const QFileInfo published(QFileInfo(f.backUpLive()).path());
       const QString kept = published.fileName() + ".kept." + QUuid::createUuid().toString(QUuid::WithoutBraces);
       ASSERT_TRUE(published.dir().rename(published.fileName(), kept));
       f.damage();
     },
     restoreFailure(RestoreKind::localCopyAvailable)},
    {"the library is not damaged", [](RemoteLibraryCopyTest&, LibraryBackupSource&, APISession&) {},
     restoreFailure(RestoreKind::notCorruption)},
    {"the library has no account",
     [](RemoteLibraryCopyTest& f, LibraryBackupSource& from, auto&) {
       f.damage();
       // Only the caller's source loses its account; the registry still has it.
       from.identity.account.reset();
     },
     restoreFailure(RestoreKind::authenticationRequired)},
    {"the session is another user's",
     [](RemoteLibraryCopyTest& f, auto&, APISession& as) {
       f.damage();
       as.userID = "mallory";
     },
     restoreFailure(RestoreKind::authenticationRequired)},
    {"the session has expired",
     [](RemoteLibraryCopyTest& f, auto&, APISession& as) {
       f.damage();
       as.expiresIn = 0;
     },
     restoreFailure(RestoreKind::authenticationRequired)},
    {"the session has no token",
     [](RemoteLibraryCopyTest& f, auto&, APISession& as) {
       f.damage();
       as.accessToken = {};
     },
     restoreFailure(RestoreKind::authenticationRequired)},
    {"a switch is pending",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       const std::optional<AccountKey> key = f.account;
       const std::optional<QUrl> candidate = f.live;
       // The journal is dropped and finishSwitch is not called, which leaves the switch pending.
       run(f.registry->beginSwitch(key, candidate, std::nullopt, false, false));
     },
     // The registry derives no backup source while a switch is pending.
     std::string(LibraryBackupFailure(LibraryBackupFailure::Kind::staleSource).what())},
    {"the account's bootstrap is pending",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       const std::optional<AccountBootstrapState> bootstrap =
           AccountBootstrapState{AccountDatabaseCoordinator::head(f.live), "notes.vaskmere", std::nullopt, std::nullopt};
       run(f.registry->setBootstrap(bootstrap, f.account));
     },
     restoreFailure(RestoreKind::staleConsent)},
    {"the source is not the registry's",
     [](RemoteLibraryCopyTest& f, LibraryBackupSource& from, auto&) {
       f.damage();
       // The source still names the right account, so the refusal rests on its identity differing
       // from the one the registry derives.
       from.identity.localID = "elsewhere";
     },
     restoreFailure(RestoreKind::staleConsent)},
    {"the remote is still initializing",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       // The status keeps its valid route, so the phase alone must be enough to refuse.
       f.reportStatus([](RemoteStatus& status) { status.phase = RemotePhase::initializing; });
     },
     restoreFailure(RestoreKind::remoteUnavailable)},
    {"the remote is ready without a route",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       // The reverse of the case above: the phase is ready, but there is nothing to fetch from.
       f.reportStatus([](RemoteStatus& status) { status.route.reset(); });
     },
     restoreFailure(RestoreKind::remoteUnavailable)},
    {"the route is another user's",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       // The session and source still belong to the right user; only the reported route names
       // another.
       f.reportStatus([](RemoteStatus& status) { status.route->account.userID = "mallory"; });
     },
     coordinatorFailure(Failure::Kind::sessionAccountMismatch)},
    {"the route is of another environment",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       f.reportStatus([](RemoteStatus& status) { status.route->account.backendEnvironmentID = "staging"; });
     },
     coordinatorFailure(Failure::Kind::invalidRoute)},
    {"the route's catalog generation is negative",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       f.reportStatus([](RemoteStatus& status) { status.route->catalogGeneration = -1; });
     },
     coordinatorFailure(Failure::Kind::invalidRoute)},
    {"the route's id is malformed",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       f.reportStatus([](RemoteStatus& status) { status.route->routeID = "../other"; });
     },
     coordinatorFailure(Failure::Kind::invalidRoute)},
    {"a recovery holds the coordinator",
     [](RemoteLibraryCopyTest& f, auto&, auto&) {
       f.damage();
       // The recovery is not ended, so the in-progress flag is already set before the fetch. The
       // refused fetch must leave it set, since it belongs to the recovery.
       run(f.coordinator->beginLibraryRecovery());
     },
     coordinatorFailure(Failure::Kind::operationInProgress)},
};

class RefusedFetch : public RemoteLibraryCopyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedFetch, LeavesNoCopyAndTheFlagAsItWas) {
  const RefusalCase& c = GetParam();
  // Taken before arrange runs, because the registry gives out no source once a switch is pending.
  // That case has to fail inside the fetch, not here.
  LibraryBackupSource from = source();
  APISession as = session;
  c.arrange(*this, from, as);
  // Read after arrange, so the check below holds both for a free coordinator and for one already
  // held by a recovery.
  const bool held = coordinator->operationInProgress();
  const std::exception_ptr failure = fetchFailure(from, as);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(whatOf(failure), c.expected);
  EXPECT_EQ(coordinator->operationInProgress(), held);
  EXPECT_TRUE(stagingEntries().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFetch, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return caseName(info.param.name); });

TEST_F(RemoteLibraryCopyTest, ADamagedLocalBackupCountsAsNone) {
  const QString backup = backUpLive();
  QFile file(backup);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  // Zeroes 4096 bytes from the middle on: in a file of 16384 bytes, those from 8192 to 12287. The
  // backup stays in its accepted place, so it must be judged by its content and not by its
  // presence.
  file.seek(file.size() / 2);
  file.write(QByteArray(4096, '\0'));
  file.close();
  damage();
  // With an intact backup this fetch would be refused as having a local copy available; success
  // shows that the broken one was passed over.
  const LibraryRemoteCopy copy = run(coordinator->fetchRemoteLibraryRecovery(source(), session));
  EXPECT_EQ(copy.file.validation.noteCount, 3);
}

TEST_F(RemoteLibraryCopyTest, AFailedCloneLeavesNothingBehind) {
  damage();
  remotes.setUnreachable(route.routeID, true);
  const LibraryBackupSource from = source();
  EXPECT_NE(fetchFailure(from, session), nullptr);
  // Reachable again before the last check, so that the failure there means the transport has
  // forgotten the route and not that the remote cannot be reached.
  remotes.setUnreachable(route.routeID, false);
  EXPECT_FALSE(coordinator->operationInProgress());
  EXPECT_TRUE(stagingEntries().isEmpty());
  // Drained: the transport no longer knows the account's route.
  EXPECT_THROW(run(device.transport->remoteHead(route)), std::exception);
}

// The change runs after a successful fetch and may touch the registry, the service, the staging
// file or the caller's own record of the copy.
struct StaleCase {
  const char* name;
  std::function<void(RemoteLibraryCopyTest&, LibraryRemoteCopy&)> change;
};

const StaleCase kStaleChanges[] = {
    {"a switch raised the registry's generation",
     [](RemoteLibraryCopyTest& f, auto&) {
       const std::optional<AccountKey> key = f.account;
       const std::optional<QUrl> candidate = f.live;
       // The switch is finished and goes to the same library, so none stays pending and the live
       // file is the same; the registry's generation is what moves.
       const AccountSwitchJournal journal = run(f.registry->beginSwitch(key, candidate, std::nullopt, false, false));
       run(f.registry->finishSwitch(journal));
     }},
    {"the account's record has another route",
     [](RemoteLibraryCopyTest& f, auto&) {
       AccountRoute moved = f.route;
       // Only the registry's record moves on; the service still reports the route that was
       // fetched.
       moved.catalogGeneration += 1;
       const std::optional<AccountRoute> registered = moved;
       run(f.registry->ensureAccount(f.account, registered));
     }},
    {"the remote's catalog generation moved on",
     [](RemoteLibraryCopyTest& f, auto&) {
       // The mirror of the case above: the service moves on while the registry keeps the fetched
       // route.
       f.service().setCatalogGeneration(f.account.userID, f.route.catalogGeneration + 1);
     }},
    {"a byte of the staging file changed",
     [](RemoteLibraryCopyTest&, LibraryRemoteCopy& copy) {
       QFile file(copy.file.databaseURL.toLocalFile());
       ASSERT_TRUE(file.open(QIODevice::ReadWrite));
       file.seek(file.size() - 1);
       char last = 0;
       file.getChar(&last);
       // Reading the byte moved the position past it, so it has to be set back before writing.
       // Flipping the lowest bit changes any value, 0 to 1 or 13 to 12, and the file keeps its
       // size.
       file.seek(file.size() - 1);
       file.putChar(static_cast<char>(last ^ 1));
     }},
    {"the copy is not the registered one",
     [](RemoteLibraryCopyTest&, LibraryRemoteCopy& copy) { copy.file.digest = std::string(64, '0'); }},
};

class StaleCopy : public RemoteLibraryCopyTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleCopy, FailsValidationAndKeepsTheFile) {
  damage();
  LibraryRemoteCopy copy = run(coordinator->fetchRemoteLibraryRecovery(source(), session));
  GetParam().change(*this, copy);
  EXPECT_EQ(whatOf(validationFailure(copy)), restoreFailure(RestoreKind::staleRemote));
  // A failed validation only reports. Removing the file is left to a discard or to the next fetch.
  EXPECT_TRUE(QFileInfo::exists(copy.file.databaseURL.toLocalFile()));
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleCopy, ::testing::ValuesIn(kStaleChanges),
                         [](const auto& info) { return caseName(info.param.name); });

// The recovery flow's confirmed restore, held by the coordinator's recovery operation: the copy is
// proved before the storage starts and, through beforeInstall, right before installation.
class RemoteRestoreTest : public RemoteLibraryCopyTest {
 public:
  // Runs one recovery from begin to end: validate the copy, restore it, read back the journal,
  // release the coordinator, and only then pass on a failure with its original type. The hook lets
  // a test act at chosen points inside the storage.
  void restore(const LibraryRemoteCopy& copy, LibraryRecoveryStorage::Hook hook = {}) {
    LibraryRecoveryStorage storage(url("library"), std::move(hook));
    // The stamp is read from the live file at this moment, so the damage must be done before
    // restore is called.
    const LibraryRemoteRestoreProposal proposal{freshUuid(), freshUuid(), copy.source, 0, LibraryFileStamp::read(live),
                                                copy};
    const LibraryRemoteRestoreConsent consent{proposal};
    AccountDatabaseCoordinator& on = *coordinator;
    const APISession as = session;
    // The copy and session are captured by value and the coordinator by reference. This local must
    // outlive the restore, because the validation coroutine it starts may still use what it holds.
    LibraryRecoveryStorage::Operation beforeInstall = [&on, copy, as] {
      return on.validateRemoteLibraryRecovery(copy, as, true);
    };
    // Does nothing, as restore itself holds no open handle on the live library.
    LibraryRecoveryStorage::Operation closeSource = []() -> QCoro::Task<void> { co_return; };
    // Outside the try block, so a recovery that could not begin is not ended either.
    run(coordinator->beginLibraryRecovery());
    std::exception_ptr failure;
    try {
      run(coordinator->validateRemoteLibraryRecovery(copy, session, true));
      const LibraryRestoration restoration = run(
          storage.restoreRemote(consent, LibraryCorruption::noteIdentity, *registry, beforeInstall, closeSource));
      journal = storage.read(restoration.artifactURL.toLocalFile());
    } catch (...) {
      failure = std::current_exception();
    }
    // Reached on success and on failure alike; without it a failed restore would leave the
    // coordinator held and the in-progress flag set.
    run(coordinator->endLibraryRecovery());
    if (failure) std::rethrow_exception(failure);
  }
  // Stays empty unless a restore succeeds, as it is filled only after restoreRemote has returned.
  std::optional<LibraryRecoveryJournal> journal;
};

TEST_F(RemoteRestoreTest, AConfirmedCopyReplacesTheDamagedLibraryAndIsJournaledAsRemote) {
  damage();
  const LibraryRemoteCopy copy = run(coordinator->fetchRemoteLibraryRecovery(source(), session));
  restore(copy);
  // The staging file is read again after the restore, so installing it must leave it in place.
  EXPECT_EQ(noteRows(live), noteRows(copy.file.databaseURL));
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->remoteRoute, route);
  EXPECT_EQ(journal->remoteDownloadedAt, copy.downloadedAt);
  EXPECT_EQ(journal->remoteRegistryGeneration, copy.registryGeneration);
  EXPECT_EQ(journal->remoteRegistryRoute, route);
  EXPECT_FALSE(coordinator->operationInProgress());
}

TEST_F(RemoteRestoreTest, ARouteThatMovesOnBeforeInstallationFailsTheRestoreAndKeepsTheDamagedFile) {
  damage();
  const LibraryRemoteCopy copy = run(coordinator->fetchRemoteLibraryRecovery(source(), session));
  // Taken after the damage, so the later comparison shows that the damaged file itself was left
  // byte for byte as it was.
  const std::string damaged = LibraryBackupStorage::digest(live.toLocalFile());
  FakeSyncProvisioningService& provisioning = service();
  const AccountRoute fetched = route;
  auto hook = [&provisioning, fetched](LibraryRecoveryStorage::Point point, const QString&) {
    // At this point the first validation in restore has already passed, and the one run through
    // beforeInstall is still to come. Moving the catalog generation here proves that the second
    // check is made and stops the installation.
    if (point == LibraryRecoveryStorage::Point::sourceClosed) {
      provisioning.setCatalogGeneration(fetched.account.userID, fetched.catalogGeneration + 1);
    }
  };
  try {
    restore(copy, hook);
    // Without this the test would pass silently if the restore went through, since the catch block
    // would not run.
    ADD_FAILURE() << "restored";
  } catch (const LibraryRestoreFailure& failure) {
    EXPECT_EQ(failure.kind(), RestoreKind::staleRemote);
  }
  EXPECT_EQ(LibraryBackupStorage::digest(live.toLocalFile()), damaged);
  EXPECT_TRUE(QFileInfo::exists(copy.file.databaseURL.toLocalFile()));
}

}  // namespace
}  // namespace remote_library_copy_test
}  // namespace pallimer::testing
