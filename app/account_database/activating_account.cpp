// Activating the signed-in account: the choice between resuming a publication, a known route and a
// first publication, the activation of a resolved route, and the reuse of the database this device
// already shows.
#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/database_file.h"
#include "app/account_database/exclusive_operation.h"
#include "app/account_database/route_identity.h"

namespace pallimer {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

// The service's word on the account's remote: nothing while no database was published there yet,
// a refusal while a publication is under way, otherwise the ready remote's route.
std::optional<AccountRoute> readyRoute(const RemoteStatus& status) {
  // An empty result has one meaning for both callers, that nothing is published yet, because a
  // ready status without a route throws unavailableRemote instead.
  switch (status.phase) {
    case RemotePhase::uninitialized:
      return std::nullopt;
    case RemotePhase::initializing:
      throw Failure(Failure::Kind::bootstrapInProgress);
    case RemotePhase::ready:
      break;
  }
  if (!status.route) throw Failure(Failure::Kind::unavailableRemote);
  return status.route;
}

}  // namespace

// Does nothing when no hook is set. An exception from the hook passes to the caller, so inside
// cloneAndImport it is undone like any other failing step.
void AccountDatabaseCoordinator::callHook(ActivationPoint point) const {
  if (activationHook_) activationHook_(point);
}

// Picks the first road that applies: a pending publication, a registered route whose file is on
// this device, then the service's answer. The scope object lives in the coroutine frame and so
// spans every suspension below; activateResolved and activateCached take none of their own.
QCoro::Task<AccountDatabaseActivation> AccountDatabaseCoordinator::activate(APISession session,
                                                                           platform::CancellationToken token) {
  const ExclusiveOperationScope exclusive(operationInProgress_);
  const AccountKey account{environment_.id, session.userID.toStdString()};
  // An expiresIn of 0 already counts as expired, and the refusal comes before the registry is
  // read.
  if (!account.isValid() || session.expiresIn <= 0) throw Failure(Failure::Kind::sessionAccountMismatch);

  const AccountRegistrySnapshot snapshot = co_await registry_->load();
  if (snapshot.activeAccount && !(*snapshot.activeAccount == account)) {
    throw Failure(Failure::Kind::otherAccountRequiresDecision);
  }
  const std::optional<AccountRecord> record = co_await registry_->record(account);
  // A pending publication goes before any route: only its own road knows whether the remote
  // already holds it, so it is never published twice.
  if (record && record->bootstrap) {
    const AccountBootstrapState bootstrap = *record->bootstrap;
    const AccountDatabaseActivation activation = co_await recoverBootstrap(session, account, bootstrap, token);
    co_return activation;
  }

  const std::optional<AccountRecord> again = co_await registry_->record(account);
  if (again && again->route) {
    const std::optional<AccountKey> key = account;
    const QUrl database = co_await registry_->databaseURL(key);
    // A registered route alone is not enough. If its file is missing, control falls through to the
    // service, and the route it reports is used instead of the registered one.
    if (fileExists(database)) {
      const AccountDatabaseActivation activation = co_await activateResolved(session, *again->route, token);
      co_return activation;
    }
  }

  const RemoteStatus status = co_await provisioning_->status(session, account);
  const std::optional<AccountRoute> ready = readyRoute(status);
  if (!ready) {
    const AccountDatabaseActivation published = co_await bootstrapAnonymous(session, account, token);
    co_return published;
  }
  const AccountDatabaseActivation activation = co_await activateResolved(session, *ready, token);
  co_return activation;
}

// Reuses the account's file in place, copies it into staging, or clones the remote, depending on
// the file, the needsImport flag and whether an account is active.
QCoro::Task<AccountDatabaseActivation> AccountDatabaseCoordinator::activateResolved(APISession session,
                                                                                   AccountRoute route,
                                                                                   platform::CancellationToken token) {
  // This reference points into the by-value route parameter, which the coroutine frame keeps alive
  // across the suspensions.
  const AccountKey& account = route.account;
  // The user is compared first, so a foreign user gives sessionAccountMismatch, while a foreign
  // environment or an expired session gives invalidRoute.
  const bool sameUser = session.userID.toStdString() == account.userID;
  if (!sameUser) throw Failure(Failure::Kind::sessionAccountMismatch);
  if (!account.isValid() || account.backendEnvironmentID != environment_.id || session.expiresIn <= 0) {
    throw Failure(Failure::Kind::invalidRoute);
  }

  const std::optional<AccountRoute> registered = route;
  co_await registry_->ensureAccount(account, registered);
  const std::optional<AccountKey> key = account;
  const QUrl database = co_await registry_->databaseURL(key);
  // Loaded after ensureAccount, so the checks below work on the registry as that call left it.
  const AccountRegistrySnapshot snapshot = co_await registry_->load();
  if (snapshot.activeAccount && !(*snapshot.activeAccount == account)) {
    throw Failure(Failure::Kind::otherAccountRequiresDecision);
  }

  // A missing record or an unset flag counts as false, which lets an existing file be used without
  // asking the service.
  bool needsImport = false;
  for (const AccountRecord& record : snapshot.accounts) {
    if (record.key == account) {
      needsImport = record.needsImport.value_or(false);
      break;
    }
  }
  const std::optional<BootstrapReservation> noReservation;
  if (fileExists(database) && !needsImport) {
    // No active account means the shown library is not yet this account's. The cached file then
    // only supplies history for a staging copy, into which cloneAndImport brings the shown notes.
    if (!snapshot.activeAccount) {
      co_await transport_->install(session, account, route, noReservation);
      const QUrl staging = co_await registry_->createStagingURL();
      const std::optional<QUrl> cached = database;
      const AccountDatabaseActivation activation = co_await cloneAndImport(session, route, staging, cached, token);
      co_return activation;
    }
    // Here the active account is this one, since another would have thrown above, so no import or
    // switch is needed.
    const AccountDatabaseActivation activation = co_await activateCached(session, route, database, snapshot);
    co_await synchronizeActivated(activation, token);
    co_return activation;
  }

  const RemoteStatus status = co_await provisioning_->status(session, account);
  const std::optional<AccountRoute> ready = readyRoute(status);
  if (!ready) {
    const AccountDatabaseActivation published = co_await bootstrapAnonymous(session, account, token);
    co_return published;
  }
  // The service must still serve the route the caller resolved. From here on its own copy is
  // registered and installed.
  if (!sameRoute(*ready, route)) throw Failure(Failure::Kind::unavailableRemote);
  const AccountRoute served = *ready;
  const std::optional<AccountRoute> servedRoute = served;
  co_await registry_->ensureAccount(account, servedRoute);
  co_await transport_->install(session, account, served, noReservation);
  const QUrl staging = co_await registry_->createStagingURL();
  // Left empty so that cloneAndImport fills staging through the transport instead of from a local
  // file.
  const std::optional<QUrl> fromRemote;
  const AccountDatabaseActivation activation = co_await cloneAndImport(session, served, staging, fromRemote, token);
  co_return activation;
}

// Installs the credentials before binding the file to the route. The registry is not switched, so
// the generation comes from the caller's snapshot, whereas cloneAndImport has to load it again
// after its switch.
QCoro::Task<AccountDatabaseActivation> AccountDatabaseCoordinator::activateCached(APISession session,
                                                                                 AccountRoute route, QUrl target,
                                                                                 AccountRegistrySnapshot snapshot) {
  const std::optional<BootstrapReservation> noReservation;
  co_await transport_->install(session, route.account, route, noReservation);
  co_await transport_->bind(target, route);
  co_return AccountDatabaseActivation{route.account, target, route, snapshot.generation};
}

}  // namespace pallimer
