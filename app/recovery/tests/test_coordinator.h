// An account database coordinator whose "remote" is a library file: a fetch stages a copy of it
// through the registry, proves it (validation, digest, fingerprint) and registers it with the
// registry's generation and the account's route as they stood; validate checks all of that again;
// discard forgets the copy and removes its staging folder.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QFile>

#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/account_database/values/account_database_coordinator_failure.h"
#include "document/fresh_uuid.h"
#include "app/account_database/library_recovery_coordinator.h"
#include "app/note_store/library_validation.h"

namespace pallimer::testing {

class FileCoordinator final : public LibraryRecoveryCoordinator {
 public:
  FileCoordinator(std::shared_ptr<AccountRegistry> registry, QString remote)
      : registry_(std::move(registry)), remote_(std::move(remote)) {}

  // Sets both flags, or neither if any operation is under way. Thrown inside a coroutine, the
  // failure reaches the caller when the task is awaited.
  QCoro::Task<void> beginLibraryRecovery() override {
    if (operationInProgress) throw AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::operationInProgress);
    operationInProgress = true;
    recoveryOperationInProgress = true;
    co_return;
  }
  QCoro::Task<void> endLibraryRecovery() override {
    operationInProgress = false;
    recoveryOperationInProgress = false;
    co_return;
  }
  // Needs both flags: operationInProgress alone blocks a begin or a fetch but does not count as a
  // held recovery.
  QCoro::Task<bool> holdsLibraryRecovery() override { co_return operationInProgress && recoveryOperationInProgress; }
  AccountRegistry& registry() override { return *registry_; }

  QCoro::Task<LibraryRemoteCopy> fetchRemoteLibraryRecovery(LibraryBackupSource source, APISession) override {
    // Counted before the busy check, so a refused fetch adds to the number too.
    ++fetches;
    if (operationInProgress) throw AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::operationInProgress);
    const QUrl staged = co_await registry_->createStagingURL();
    // QFile::copy does not overwrite, so a file already at the staging path would make the copy
    // fail.
    QFile::remove(staged.toLocalFile());
    if (!QFile::copy(remote_, staged.toLocalFile())) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::remoteUnavailable);
    const AccountRegistrySnapshot snapshot = co_await registry_->load();
    LibraryRemoteCopy copy;
    copy.id = freshUuid();
    copy.source = source;
    copy.downloadedAt = LibraryDate(std::chrono::system_clock::now());
    // Digest, fingerprint and validation are taken from the staged copy rather than the remote, so
    // they describe the very file that a restore would use.
    copy.file = LibraryRecoveryFile{staged, LibraryBackupStorage::digest(staged.toLocalFile()),
                                    LibraryRecoveryValidator::fingerprint(staged), LibraryRecoveryValidator::validate(staged)};
    // Without an account, a record or a route, both route fields keep their defaults.
    if (source.identity.account) {
      if (const AccountRecord* record = snapshot.record(*source.identity.account); record && record->route) {
        copy.route = *record->route;
        copy.registryRoute = record->route;
      }
    }
    copy.registryGeneration = snapshot.generation;
    // Registration comes before the hook because FileCoordinatorSetup's hook looks the staged file
    // up in this map.
    copies[copy.id] = copy;
    if (duringFetch) duringFetch();
    co_return copy;
  }

  // Throws staleRemote as soon as one fact differs from what the fetch recorded. With registered
  // false only the lookup in copies is skipped; registry, source and digest are still compared.
  QCoro::Task<void> validateRemoteLibraryRecovery(LibraryRemoteCopy copy, APISession, bool registered) override {
    ++validations;
    const auto stale = [] { return LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleRemote); };
    if (registered && !copies.contains(copy.id)) throw stale();
    const AccountRegistrySnapshot snapshot = co_await registry_->load();
    std::optional<AccountRoute> route;
    if (copy.source.identity.account) {
      if (const AccountRecord* record = snapshot.record(*copy.source.identity.account)) route = record->route;
    }
    // The generation must match exactly: a copy fetched at generation 5 is stale at 6, even if the
    // account's route is the same.
    if (snapshot.generation != copy.registryGeneration || route != copy.registryRoute) throw stale();
    try {
      const LibraryBackupSource current = co_await registeredSource(*registry_, copy.source.databaseURL);
      if (current != copy.source) throw stale();
    } catch (const LibraryRestoreFailure&) {
      // Passes on restore failures unchanged, including the stale one thrown just above. Any other
      // error while looking up the source means it can't be confirmed, and is reported as stale.
      throw;
    } catch (...) {
      throw stale();
    }
    // Reads the staged file again, so a copy that was altered or removed since the fetch does not
    // pass as the one recorded.
    if (LibraryBackupStorage::digest(copy.file.databaseURL.toLocalFile()) != copy.file.digest) throw stale();
  }

  QCoro::Task<void> discardRemoteLibraryRecovery(LibraryRemoteCopy copy) override {
    ++discards;
    // Only the call that removes the entry goes on to clean up; a repeated discard is counted but
    // does nothing more.
    if (copies.erase(copy.id) == 0) co_return;
    // The copy is already forgotten here, so a failed cleanup is swallowed and the discard still
    // succeeds.
    try {
      const QUrl staged = copy.file.databaseURL;
      co_await registry_->cleanupStaging(staged);
    } catch (...) {
    }
  }

  // The flags, map and counters are public so that tests and FileCoordinatorSetup can read or set
  // them directly.
  bool operationInProgress = false;
  bool recoveryOperationInProgress = false;
  std::map<document::Uuid, LibraryRemoteCopy> copies;
  std::function<void()> duringFetch;  // runs once the copy is registered, before the fetch returns
  int fetches = 0;
  int validations = 0;
  int discards = 0;

 private:
  std::shared_ptr<AccountRegistry> registry_;
  QString remote_;
};

}  // namespace pallimer::testing
