// Leaving an account: after sign-out or account deletion the live library stays on this device
// without sync, and a deleted account's live database becomes a new local library.
#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/exclusive_operation.h"
#include "platform/async/utility_pool.h"

namespace pallimer {
namespace {

void reachStep(const CoordinatorStepProbe& probe, CoordinatorStep step) {
  if (probe) probe(step);
}

// The active database of a deleted account, copied to a new local library without the account
// remote and checked; the copy's URL.
QCoro::Task<QUrl> localCopyOfActive(AccountRegistry& registry, const CoordinatorStepProbe& probe) {
  const QUrl active = co_await registry.activeDatabaseURL();
  const QUrl copy = co_await registry.createAnonymousURL();
  reachStep(probe, CoordinatorStep::deletionCopyNamed);
  auto copying = [active, copy] { AccountDatabaseCoordinator::copyDatabase(active, copy); };
  co_await platform::runOnUtilityPool(std::move(copying));
  reachStep(probe, CoordinatorStep::deletionCopied);
  auto clearing = [copy] { AccountDatabaseCoordinator::clearSyncRemote(copy); };
  co_await platform::runOnUtilityPool(std::move(clearing));
  reachStep(probe, CoordinatorStep::deletionCopyCleared);
  auto validation = [copy] { AccountDatabaseCoordinator::requireCompatible(copy); };
  co_await platform::runOnUtilityPool(std::move(validation));
  reachStep(probe, CoordinatorStep::deletionCopyValidated);
  co_return copy;
}

}  // namespace

QCoro::Task<void> AccountDatabaseCoordinator::recoverDeletedAccounts(AccountRegistry& registry,
                                                                    CoordinatorStepProbe stepProbe) {
  const AccountRegistrySnapshot first = co_await registry.load();
  const std::vector<AccountKey> pending = first.pendingDeletions;
  for (const AccountKey& account : pending) {
    const AccountRegistrySnapshot snapshot = co_await registry.load();
    std::optional<QUrl> localCopy;
    if (snapshot.activeAccount && *snapshot.activeAccount == account) {
      const QUrl copy = co_await localCopyOfActive(registry, stepProbe);
      localCopy = copy;
    }
    co_await registry.finishAccountDeletion(account, localCopy);
    reachStep(stepProbe, CoordinatorStep::deletionFinished);
  }
}

QCoro::Task<void> AccountDatabaseCoordinator::retainLocalNotesAfterSession() {
  const ExclusiveOperationScope exclusive(operationInProgress_);
  const AccountRegistrySnapshot snapshot = co_await registry_->load();
  const QUrl live = co_await registry_->activeDatabaseURL();
  if (snapshot.activeAccount) {
    const AccountKey account = *snapshot.activeAccount;
    const std::optional<std::string> noHead;
    co_await registry_->setRemoteHead(noHead, account);
    reach(CoordinatorStep::leaveRemoteHeadCleared);
    co_await transport_->drainAndInvalidate(account);
    reach(CoordinatorStep::leaveTransportDrained);
  }
  const std::string message(kCheckpointMessage);
  co_await lifecycle_.checkpoint(message);
  reach(CoordinatorStep::leaveCheckpointed);
  co_await lifecycle_.drain(false);
  reach(CoordinatorStep::leaveStoreDrained);
  std::exception_ptr failure;
  try {
    co_await leaveLiveLibrary(live);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The store has let go of the library: it opens what the registry names now, and the first
  // failure is the one reported.
  try {
    const QUrl current = co_await registry_->activeDatabaseURL();
    co_await lifecycle_.reopen(current);
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

QCoro::Task<void> AccountDatabaseCoordinator::leaveLiveLibrary(QUrl live) {
  auto clearing = [live] { clearSyncRemote(live); };
  co_await onExecutor(std::move(clearing));
  reach(CoordinatorStep::leaveSyncRemoteCleared);
  co_await recoverDeletedAccounts(*registry_, stepProbe_);
  reach(CoordinatorStep::leaveDeletionsFinished);
  const QUrl current = co_await registry_->activeDatabaseURL();
  co_await lifecycle_.reopen(current);
}

}  // namespace pallimer
