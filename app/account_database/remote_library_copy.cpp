// The account's remote copy of a damaged library: downloaded into staging,
// proved, kept until the restore or a discard, and proved again against the
// registry, the session, the sync service and its own bytes whenever the
// recovery flow is about to rely on it.
#include <chrono>

#include <QDir>
#include <QFileInfo>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/exclusive_operation.h"
#include "app/account_database/route_identity.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_failure_diagnosis.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/library_backup/library_validation_failure.h"
#include "document/fresh_uuid.h"
#include "platform/async/utility_pool.h"

namespace pallimer {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

LibraryRestoreFailure restoreFailure(LibraryRestoreFailure::Kind kind) { return LibraryRestoreFailure(kind); }

// The user must match, the remaining lifetime must be above zero and the token must not be empty.
// The backend environment is not compared here; the fetch checks it on the service's route.
bool sessionStandsFor(const APISession& session, const AccountKey& account) {
  return session.userID.toStdString() == account.userID && session.expiresIn > 0 && !session.accessToken.isEmpty();
}

// Gives nothing both for an account without a record and for a record without a route, so the
// staleness check treats the two alike.
std::optional<AccountRoute> recordRoute(const AccountRegistrySnapshot& snapshot, const AccountKey& account) {
  const AccountRecord* record = snapshot.record(account);
  return record ? record->route : std::nullopt;
}

QCoro::Task<void> cleanupStagingIgnoringFailure(AccountRegistry& registry, QUrl staging) {
  try {
    co_await registry.cleanupStaging(staging);
  } catch (...) {
  }
}

// Reads the whole new file three times; runs off the main thread.
LibraryRecoveryFile checkDownloadedFile(const QUrl& staging) {
  // Validation comes first, so a bad download throws before it is hashed. The digest taken next is
  // what later checks compare the file with.
  ValidatedLibrary validation = LibraryRecoveryValidator::validate(staging);
  std::string digest = LibraryBackupStorage::digest(staging.toLocalFile());
  std::string fingerprint = LibraryRecoveryValidator::fingerprint(staging);
  return LibraryRecoveryFile{staging, std::move(digest), std::move(fingerprint), std::move(validation)};
}

}  // namespace

// Lets the remote road go on only when no local backup can serve. It returns quietly when nothing
// is offered or when the lookup fails as corruption or unknown, and throws localCopyAvailable when
// a copy exists.
QCoro::Task<void> AccountDatabaseCoordinator::requireNoLocalRecoveryCopy(LibraryBackupSource source,
                                                                         AccountRegistry& registry) {
  const QString root = registry.layout().root();
  // Qt returns an empty canonical path when the root does not exist, so the path as given is used
  // then: a missing "/a/../b" leads to "/b/.recovery".
  const QString canonical = QFileInfo(root).canonicalFilePath();
  LibraryBackupStorage backups(QDir::cleanPath(canonical.isEmpty() ? root : canonical) + "/.recovery");
  std::exception_ptr failure;
  try {
    const std::optional<LibraryBackupCopy> offered = co_await backups.restorable(source.identity);
    if (!offered) co_return;
  } catch (const LibraryRestoreFailure& refused) {
    // A refusal of kind localCopyAvailable leaves failure empty and so reaches the final throw,
    // just as an offered copy does.
    if (refused.kind() != LibraryRestoreFailure::Kind::localCopyAvailable) failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const LibraryFailureDiagnosis::Kind diagnosis = LibraryFailureDiagnosis::classify(failure).kind();
    // Backups that are damaged themselves must not block the remote copy. Failures with another
    // diagnosis are passed on, since a usable local copy may still be there.
    if (diagnosis == LibraryFailureDiagnosis::Kind::corruption || diagnosis == LibraryFailureDiagnosis::Kind::unknown) {
      co_return;
    }
    std::rethrow_exception(failure);
  }
  throw restoreFailure(LibraryRestoreFailure::Kind::localCopyAvailable);
}

// Refuses unless the library is provably corrupt, the session fits and the registry and service
// agree on the account; only then are earlier copies dropped and a new one downloaded. The result
// is also kept in recoveryCopies_ under its id, where later validation and discarding look it up.
QCoro::Task<LibraryRemoteCopy> AccountDatabaseCoordinator::fetchRemoteLibraryRecovery(LibraryBackupSource source,
                                                                                      APISession session) {
  ExclusiveOperationScope exclusive(operationInProgress_);
  co_await requireNoLocalRecoveryCopy(source, *registry_);

  const QUrl damaged = source.databaseURL;
  std::exception_ptr invalid;
  try {
    auto validation = [damaged] { LibraryRecoveryValidator::validate(damaged); };
    co_await onExecutor(std::move(validation));
  } catch (const LibraryValidationFailure& failure) {
    // Only a corruption diagnosis lets the fetch continue. Other validation failures are rethrown,
    // and a library that passes leaves invalid empty and ends in notCorruption.
    if (failure.diagnosis().kind() != LibraryFailureDiagnosis::Kind::corruption) throw;
    invalid = std::current_exception();
  }
  if (!invalid) throw restoreFailure(LibraryRestoreFailure::Kind::notCorruption);

  const std::optional<AccountKey> libraryAccount = source.identity.account;
  if (!libraryAccount || !sessionStandsFor(session, *libraryAccount)) {
    throw restoreFailure(LibraryRestoreFailure::Kind::authenticationRequired);
  }
  const AccountKey account = *libraryAccount;

  const AccountRegistrySnapshot current = co_await registry_->load();
  const LibraryBackupSource derived = co_await registry_->backupSource(damaged, current);
  // The source is derived afresh from the registry, so a description the caller obtained before a
  // registry change is refused.
  if (!(derived == source)) throw restoreFailure(LibraryRestoreFailure::Kind::staleConsent);

  const AccountRegistrySnapshot pinned = co_await registry_->load();
  const AccountRecord* record = pinned.record(account);
  // The account must be the active one, with no switch or bootstrap under way. This snapshot's
  // generation and route go into the copy, and validation later holds the registry to them.
  if (!pinned.activeAccount || !sameAccount(*pinned.activeAccount, account) || pinned.pendingSwitch || !record ||
      record->bootstrap) {
    throw restoreFailure(LibraryRestoreFailure::Kind::staleConsent);
  }
  const std::optional<AccountRoute> registryRoute = record->route;

  const RemoteStatus status = co_await provisioning_->status(session, account);
  if (status.phase != RemotePhase::ready || !status.route) {
    throw restoreFailure(LibraryRestoreFailure::Kind::remoteUnavailable);
  }
  const AccountRoute route = *status.route;
  const bool sameUser = route.account.userID == session.userID.toStdString();
  if (!route.account.isValid() || route.account.backendEnvironmentID != environment_.id || !sameUser) {
    // A different user is reported first: a route for user "b" under a session for "a" gives
    // sessionAccountMismatch even if its environment is wrong too.
    throw Failure(sameUser ? Failure::Kind::invalidRoute : Failure::Kind::sessionAccountMismatch);
  }
  // The route must also belong to the library's own account. A catalog generation of 0 is
  // accepted, -1 is not.
  if (!sameAccount(route.account, account) || !AccountRoute::isValidID(route.routeID) || route.catalogGeneration < 0) {
    throw Failure(Failure::Kind::invalidRoute);
  }

  // Reached only after the checks above, so a refused fetch keeps the earlier copies. The map is
  // emptied before the first suspension, so nothing can look up a copy whose file is being
  // removed.
  const std::map<document::Uuid, LibraryRemoteCopy> earlier = std::exchange(recoveryCopies_, {});
  for (const auto& [id, copy] : earlier) co_await cleanupStagingIgnoringFailure(*registry_, copy.file.databaseURL);

  const QUrl staging = co_await registry_->createStagingURL();
  std::optional<LibraryRemoteCopy> fetched;
  std::exception_ptr failure;
  try {
    const std::optional<BootstrapReservation> noReservation;
    co_await transport_->install(session, account, route, noReservation);
    co_await transport_->clone(staging, route);
    // The checks run to their end even when the recovery flow gives up
    // meanwhile.
    auto checks = [staging] { return checkDownloadedFile(staging); };
    const LibraryRecoveryFile file = co_await platform::runOnUtilityPool(std::move(checks));
    const LibraryRemoteCopy copy{
        freshUuid(),   source,           route, LibraryDate(std::chrono::system_clock::now()), file,
        registryRoute, pinned.generation};
    // Passes false because the copy enters recoveryCopies_ only after this succeeds; with true the
    // lookup would fail as staleRemote.
    co_await validateRemoteLibraryRecovery(copy, session, false);
    fetched = copy;
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the exception is carried out and
    // rethrown after the cleanup.
    failure = std::current_exception();
  }
  if (failure) {
    co_await cleanupStagingIgnoringFailure(*registry_, staging);
    co_await transport_->drainAndInvalidate(account);
    std::rethrow_exception(failure);
  }
  recoveryCopies_[fetched->id] = *fetched;
  co_return *fetched;
}

// Returns normally only if everything the copy relies on still holds, and throws otherwise. With
// registered set, the copy must also be one this coordinator keeps, with the same digest and file.
QCoro::Task<void> AccountDatabaseCoordinator::validateRemoteLibraryRecovery(LibraryRemoteCopy copy, APISession session,
                                                                            bool registered) {
  const auto stale = [] { return restoreFailure(LibraryRestoreFailure::Kind::staleRemote); };
  const AccountKey account = copy.route.account;
  if (registered) {
    const auto entry = recoveryCopies_.find(copy.id);
    if (entry == recoveryCopies_.end() || entry->second.file.digest != copy.file.digest ||
        entry->second.file.databaseURL != copy.file.databaseURL) {
      throw stale();
    }
  }
  if (!sessionStandsFor(session, account)) throw restoreFailure(LibraryRestoreFailure::Kind::authenticationRequired);

  const AccountRegistrySnapshot snapshot = co_await registry_->load();
  // The generation must be equal, not merely no older: a copy pinned at 7 is stale at 8 even if
  // the route is unchanged.
  if (snapshot.generation != copy.registryGeneration || !snapshot.activeAccount ||
      !sameAccount(*snapshot.activeAccount, account) || snapshot.pendingSwitch ||
      recordRoute(snapshot, account) != copy.registryRoute) {
    throw stale();
  }
  const AccountRegistrySnapshot forSource = co_await registry_->load();
  const LibraryBackupSource derived = co_await registry_->backupSource(copy.source.databaseURL, forSource);
  if (!(derived == copy.source)) throw stale();

  // A local backup that appeared since the download takes precedence again.
  co_await requireNoLocalRecoveryCopy(copy.source, *registry_);

  const RemoteStatus status = co_await provisioning_->status(session, account);
  // Compared with == rather than sameRoute, which looks only at the account and route id.
  if (status.phase != RemotePhase::ready || !status.route || !(*status.route == copy.route)) throw stale();

  const LibraryRecoveryFile file = copy.file;
  auto fileChecks = [file] {
    // Changed bytes return false and become staleRemote below, while a file that fails validation
    // throws its own error.
    if (LibraryBackupStorage::digest(file.databaseURL.toLocalFile()) != file.digest) return false;
    LibraryRecoveryValidator::validate(file.databaseURL);
    return true;
  };
  const bool unchanged = co_await onExecutor(std::move(fileChecks));
  if (!unchanged) throw stale();

  // The registry may have moved on while the service was asked and the file was read, so source,
  // generation and route are checked once more.
  const AccountRegistrySnapshot again = co_await registry_->load();
  const LibraryBackupSource derivedAgain = co_await registry_->backupSource(copy.source.databaseURL, again);
  if (!(derivedAgain == copy.source)) throw stale();
  const AccountRegistrySnapshot last = co_await registry_->load();
  if (last.generation != copy.registryGeneration) throw stale();
  const std::optional<AccountRecord> record = co_await registry_->record(account);
  const std::optional<AccountRoute> route = record ? record->route : std::nullopt;
  if (route != copy.registryRoute) throw stale();
}

// An unknown id is ignored, so discarding the same copy twice does nothing the second time.
QCoro::Task<void> AccountDatabaseCoordinator::discardRemoteLibraryRecovery(LibraryRemoteCopy copy) {
  const auto entry = recoveryCopies_.find(copy.id);
  if (entry == recoveryCopies_.end()) co_return;
  // Taken from the kept entry, not from the caller's copy, and before the erase destroys it.
  // Erasing ahead of the suspension makes a registered validation fail as stale instead of reading
  // a file that is being removed.
  const QUrl staging = entry->second.file.databaseURL;
  recoveryCopies_.erase(entry);
  co_await cleanupStagingIgnoringFailure(*registry_, staging);
}

}  // namespace pallimer
