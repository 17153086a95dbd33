// Sign-out and the quiet local clearing that restore uses. Sign-out is visible at once: the session
// is cleared and signedOut published before its first wait. Its keychain work runs under the gate
// afterwards and only queues this device's identity: the unbind job sends the request later, so
// the sign-out holds even when the service cannot be reached or the application ends first.
#include <algorithm>
#include <vector>

#include "app/account_session/account_session.h"

namespace pallimer {

void AccountSession::stopRenewals() {
  if (renewalFlight_) renewalFlight_->cancel->cancel();
  renewalFlight_.reset();
  cancelRenewalTimer();
}

QCoro::Task<void> AccountSession::signOut(platform::CancellationToken token) {
  assertOnHomeThread();
  if (cleanupInProgress_) throw AccountSessionFailure(AccountSessionFailure::Kind::operationInProgress);
  const auto self = shared_from_this();
  cleanupInProgress_ = true;
  const std::uint64_t generation = ++generation_;
  signInAttempt_.reset();
  stopRenewals();
  const std::optional<AccountKey> account = active_ ? std::optional(active_->account) : snapshot_.account;
  active_.reset();
  publish(AccountSessionSnapshot::signedOut());

  if (account) co_await tellSessionEnded(*account);
  services_.provider->cancelCredentialRequest();
  co_await mutationGate_.acquire();
  std::exception_ptr failure;
  try {
    checkGeneration(generation, token);
    const std::optional<StoredActiveAccount> stored = co_await services_.credentials->activeAccount();
    std::vector<AccountKey> accounts;
    if (account) accounts.push_back(*account);
    if (stored && std::find(accounts.begin(), accounts.end(), stored->account) == accounts.end()) {
      accounts.push_back(stored->account);
    }
    try {
      co_await services_.credentials->discardPendingIdentity();
    } catch (...) {
    }
    for (const AccountKey& signedOut : accounts) {
      const AccountKey queued = signedOut;
      co_await services_.credentials->queueDeviceUnbind(queued);
    }
    checkGeneration(generation, token);
  } catch (...) {
    failure = std::current_exception();
  }
  mutationGate_.release();
  schedulePendingUnbinds();
  cleanupInProgress_ = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AccountSession::clearSessionLocally(AccountKey account, std::uint64_t generation) {
  assertOnHomeThread();
  if (generation_ != generation) co_return;
  const auto self = shared_from_this();
  co_await tellSessionEnded(account);
  co_await mutationGate_.acquire();
  try {
    co_await services_.credentials->clearAccountSession(account);
  } catch (...) {
  }
  mutationGate_.release();
}

}  // namespace pallimer
