// Resuming a first publication that stopped before its bootstrap record was cleared: the record and
// the service's status tell whether the switch was already made, whether to publish again, whether
// the remote already holds the publication, or whether the live library is no longer the source.
// This road never pushes and never completes a reservation: a publication that did not complete is
// only taken up again once the service forgets its reservation.
#include <algorithm>
#include <exception>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/publication_cleanup.h"
#include "app/account_database/reconciled_head.h"
#include "app/account_database/route_identity.h"

namespace pallimer {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

bool contains(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The interrupted run finished the switch: this account is active and the source is kept aside.
bool switchAlreadyMade(const AccountRegistrySnapshot& snapshot, const AccountKey& account,
                       const AccountBootstrapState& bootstrap) {
  if (!snapshot.activeAccount || !(*snapshot.activeAccount == account)) return false;
  const AccountRecord* record = snapshot.record(account);
  if (!record || !record->route) return false;
  return contains(snapshot.retiredAnonymousDatabasePaths, bootstrap.sourceDatabasePath) ||
         contains(record->retainedDatabasePaths, bootstrap.sourceDatabasePath);
}

}  // namespace

QCoro::Task<AccountDatabaseActivation> AccountDatabaseCoordinator::recoverBootstrap(
    APISession session, AccountKey account, AccountBootstrapState bootstrap, platform::CancellationToken token) {
  const std::optional<AccountBootstrapState> noBootstrap;
  const AccountRegistrySnapshot snapshot = co_await registry_->load();
  reach(CoordinatorStep::resumeRegistryLoaded);
  if (switchAlreadyMade(snapshot, account, bootstrap)) {
    const AccountRoute recorded = *snapshot.record(account)->route;
    reach(CoordinatorStep::resumeSwitchRecognized);
    const AccountDatabaseActivation activation = co_await activateResolved(session, recorded, token);
    co_await registry_->setBootstrap(noBootstrap, account);
    co_return activation;
  }
  const bool ownOrAnonymous = !snapshot.activeAccount || *snapshot.activeAccount == account;
  if (!ownOrAnonymous || snapshot.activeDatabasePath() != bootstrap.sourceDatabasePath) {
    throw Failure(Failure::Kind::anonymousSourceClaimed);
  }
  reach(CoordinatorStep::resumeSourceChecked);

  const RemoteStatus status = co_await provisioning_->status(session, account);
  reach(CoordinatorStep::resumeStatusRead);
  switch (status.phase) {
    case RemotePhase::uninitialized: {
      co_await registry_->setBootstrap(noBootstrap, account);
      const AccountDatabaseActivation activation = co_await bootstrapAnonymous(session, account, token);
      co_return activation;
    }
    case RemotePhase::initializing:
      throw Failure(Failure::Kind::bootstrapInProgress);
    case RemotePhase::ready:
      break;
  }
  if (!status.route || !sameAccount(status.route->account, account)) throw Failure(Failure::Kind::invalidRoute);
  const AccountRoute route = *status.route;
  if (!bootstrap.reservationID) {
    co_await registry_->setBootstrap(noBootstrap, account);
    const AccountDatabaseActivation activation = co_await activateResolved(session, route, token);
    co_return activation;
  }

  // The service holds the publication: the live library's history is brought into a staging copy
  // that becomes the account's database, once the remote is seen to hold the intended commit.
  const AccountRegistrySnapshot current = co_await registry_->load();
  const QUrl source = co_await registry_->containedURL(current.activeDatabasePath());
  reach(CoordinatorStep::resumeSourceResolved);
  const std::string message(kCheckpointMessage);
  co_await lifecycle_.checkpoint(message);
  reach(CoordinatorStep::resumeCheckpointed);
  const QUrl staging = co_await registry_->createStagingURL();
  reach(CoordinatorStep::resumeStagingNamed);

  const std::optional<BootstrapReservation> noReservation;
  bool drained = false;
  std::optional<std::string> publishedHead;
  std::exception_ptr failure;
  try {
    auto copying = [source, staging] {
      snapshotLocalHistory(source, staging);
      clearSyncRemote(staging);
    };
    co_await onExecutor(std::move(copying));
    reach(CoordinatorStep::resumeStagingCopied);
    co_await transport_->install(session, account, route, noReservation);
    reach(CoordinatorStep::resumeInstalled);
    co_await transport_->bind(staging, route);
    reach(CoordinatorStep::resumeBound);
    const PushReconciliation outcome = co_await transport_->reconcilePush(route, bootstrap.intendedCommit);
    publishedHead = reconciledHead(outcome, bootstrap.intendedCommit);
    reach(CoordinatorStep::resumeReconciled);
    co_await transport_->drainAndInvalidate(account);
    reach(CoordinatorStep::resumeTransportDrained);
    const std::optional<AccountRoute> recordedRoute = route;
    co_await registry_->ensureAccount(account, recordedRoute);
    reach(CoordinatorStep::resumeRouteRecorded);
    co_await lifecycle_.drain(false);
    drained = true;
    reach(CoordinatorStep::resumeStoreDrained);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await cleanUpStaging(*transport_, lifecycle_, *registry_, account, source, staging, drained);
    std::rethrow_exception(failure);
  }

  const PublishedCopySwitchSteps switchSteps{
      CoordinatorStep::resumeMerged,         CoordinatorStep::resumeRegistryReread,
      CoordinatorStep::resumeJournalBegun,   CoordinatorStep::resumeFinalInstalled,
      CoordinatorStep::resumeFinalBound,     CoordinatorStep::resumeCancellationChecked,
      CoordinatorStep::resumeSwitchFinished, CoordinatorStep::resumeReopened};
  co_await switchToPublishedCopy(session, account, route, source, staging, bootstrap.intendedCommit, switchSteps,
                                 token);

  // The registry names the copy and the note store has it open, so a failure here keeps both on
  // it: reopening the live library would leave the store on a file the registry no longer names.
  // Only the account's transport is let go; a bootstrap record still present leads the next
  // activation to the switch already made.
  try {
    const AccountRegistrySnapshot switched = co_await registry_->load();
    const AccountDatabaseActivation activation{account, staging, route, switched.generation};
    reach(CoordinatorStep::resumeActivationFormed);
    co_await registry_->setLocalState(AccountLocalState::dirtyUnsynced, account);
    reach(CoordinatorStep::resumeLocalStateRecorded);
    co_await registry_->setBootstrap(noBootstrap, account);
    reach(CoordinatorStep::resumeBootstrapCleared);
    token.throwIfCancelled();
    reach(CoordinatorStep::resumeFinalCancellationChecked);
    co_await registry_->setRemoteHead(publishedHead, account);
    reach(CoordinatorStep::resumeRemoteHeadRecorded);
    co_return activation;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await transport_->drainAndInvalidate(account);
  std::rethrow_exception(failure);
}

}  // namespace pallimer
