/*
 * Checks the account registry before it asks the sync transport for a remote head or has the local
 * library checkpointed, and keeps the hold that library recovery takes on the coordinator. Both
 * checks start from a freshly loaded snapshot instead of remembered state. Failures are thrown
 * inside the coroutines, so a caller meets them on awaiting the task.
 */
#include "app/account_database/account_database_coordinator.h"

#include "app/account_database/exclusive_operation.h"
#include "app/account_state/registry_layout.h"
#include "app/account_sync/account_sync_transport_failure.h"

namespace pallimer {

AccountDatabaseCoordinator::AccountDatabaseCoordinator(
    BackendEnvironment environment, std::shared_ptr<AccountRegistry> registry, std::shared_ptr<AccountSyncing> transport,
    std::shared_ptr<AccountSyncProvisioning> provisioning, AccountDatabaseLifecycle& lifecycle,
    NoteMergePull noteMergePull, bool mergesLocalNotes, ActivationHook activationHook, CoordinatorStepProbe stepProbe)
    : environment_(std::move(environment)),
      registry_(std::move(registry)),
      transport_(std::move(transport)),
      provisioning_(std::move(provisioning)),
      lifecycle_(lifecycle),
      noteMergePull_(std::move(noteMergePull)),
      mergesLocalNotes_(mergesLocalNotes),
      activationHook_(std::move(activationHook)),
      stepProbe_(std::move(stepProbe)) {}

bool AccountDatabaseCoordinator::isCommitHash(std::string_view text) { return RegistryLayout::isCommitHash(text); }

void AccountDatabaseCoordinator::reach(CoordinatorStep step) const {
  if (stepProbe_) stepProbe_(step);
}

QCoro::Task<std::optional<std::string>> AccountDatabaseCoordinator::remoteHead(AccountDatabaseActivation activation) {
  const AccountRegistrySnapshot snapshot = co_await registry_->load();
  if (!snapshot.activeAccount || !(*snapshot.activeAccount == activation.account)) {
    throw AccountSyncTransportFailure::routeNotInstalled();
  }
  // Being the active account is not enough: its record must also carry the activation's own route,
  // so an activation held from before a route change ends here.
  const std::optional<AccountRecord> record = co_await registry_->record(activation.account);
  if (!record || !record->route || !(*record->route == activation.route)) {
    throw AccountSyncTransportFailure::routeNotInstalled();
  }
  const std::optional<std::string> head = co_await transport_->remoteHead(activation.route);
  co_return head;
}

QCoro::Task<std::optional<std::string>> AccountDatabaseCoordinator::checkpointAnonymousIfNeeded() {
  const AccountRegistrySnapshot snapshot = co_await registry_->load();
  if (snapshot.activeAccount) co_return std::nullopt;
  // A bootstrap that names the anonymous database as its source has already claimed that file, so
  // this throws before the checkpoint can add a commit to it.
  for (const AccountRecord& record : snapshot.accounts) {
    if (record.bootstrap && record.bootstrap->sourceDatabasePath == snapshot.anonymousDatabasePath) {
      throw Failure(Failure::Kind::anonymousSourceClaimed);
    }
  }
  const std::string message(kCheckpointMessage);
  const std::optional<std::string> commit = co_await lifecycle_.checkpoint(message);
  // No commit and a malformed one are told apart, so an empty result of this method means only
  // that an account is active.
  if (!commit) throw Failure(Failure::Kind::missingCheckpoint);
  if (!isCommitHash(*commit)) throw Failure(Failure::Kind::invalidCheckpoint);
  co_return commit;
}

QCoro::Task<void> AccountDatabaseCoordinator::beginLibraryRecovery() {
  // A second begin throws as well: holds do not nest, and one end releases them.
  if (operationInProgress_) throw Failure(Failure::Kind::operationInProgress);
  operationInProgress_ = true;
  recoveryOperationInProgress_ = true;
  co_return;
}

QCoro::Task<void> AccountDatabaseCoordinator::endLibraryRecovery() {
  // Only the holder may call this, because both flags are cleared without a check of who set them.
  operationInProgress_ = false;
  recoveryOperationInProgress_ = false;
  co_return;
}

QCoro::Task<bool> AccountDatabaseCoordinator::holdsLibraryRecovery() {
  // The first flag alone may stand for another exclusive operation; the second marks it as
  // recovery's.
  co_return operationInProgress_ && recoveryOperationInProgress_;
}

}  // namespace pallimer
