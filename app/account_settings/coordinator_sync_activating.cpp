/*
 * Forwards the sync controller's requests to the account database coordinator, one coroutine for
 * each. Every method first copies the shared pointer into its own frame, then awaits the
 * coordinator, and reads no member of the adapter after that. Failures pass through to the caller
 * unchanged.
 */
#include "app/account_settings/coordinator_sync_activating.h"

namespace pallimer {

// Each call keeps the coordinator alive until its own end, whatever happens to the adapter.

QCoro::Task<AccountDatabaseActivation> CoordinatorSyncActivating::activate(APISession session,
                                                                            platform::CancellationToken token) {
  const std::shared_ptr<AccountDatabaseCoordinator> coordinator = coordinator_;
  AccountDatabaseActivation activation = co_await coordinator->activate(std::move(session), std::move(token));
  co_return activation;
}

// The parameters are taken by value, so they live in the coroutine frame and can be moved on
// without relying on the caller's objects.
QCoro::Task<void> CoordinatorSyncActivating::prepareOtherAccountDecision(OtherAccountNotesDecision decision,
                                                                         AccountKey account,
                                                                         platform::CancellationToken token) {
  const std::shared_ptr<AccountDatabaseCoordinator> coordinator = coordinator_;
  co_await coordinator->prepareOtherAccountDecision(decision, std::move(account), std::move(token));
}

// The token is left unnamed because the coordinator's call takes none; cancelling it does not
// shorten this wait. An empty head is passed on as it is.
QCoro::Task<std::optional<std::string>> CoordinatorSyncActivating::remoteHead(AccountDatabaseActivation activation,
                                                                              platform::CancellationToken) {
  const std::shared_ptr<AccountDatabaseCoordinator> coordinator = coordinator_;
  std::optional<std::string> head = co_await coordinator->remoteHead(std::move(activation));
  co_return head;
}

QCoro::Task<void> CoordinatorSyncActivating::retainLocalNotesAfterSession(platform::CancellationToken) {
  const std::shared_ptr<AccountDatabaseCoordinator> coordinator = coordinator_;
  co_await coordinator->retainLocalNotesAfterSession();
}

}  // namespace pallimer
