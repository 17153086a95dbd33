// Account deletion. The account is fixed at the start and every later change to the session checks
// that the generation or the active account is still the one it began with. Three ways out of the
// request: the service deleted it (sessionEnded told first, the deletion state published, every
// credential deleted under the store's manifest), the outcome is unknown (signed out locally,
// identities and bindings kept), or it refused (the renewal timer armed again, nothing else
// changed).
#include "app/account_session/account_session.h"
#include "app/account_session/session_error_classification.h"

namespace pallimer {
namespace {

using Failure = AccountSessionFailure;

AccountSessionSnapshot deletionSnapshot(AccountDeletionResult result) {
  return AccountSessionSnapshot{result == AccountDeletionResult::accepted ? AccountSessionStatus::deletionInProgress
                                                                          : AccountSessionStatus::deletionCompleted,
                                std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

QCoro::Task<AccountDeletionResult> AccountSession::deleteAccount() {
  assertOnHomeThread();
  if (!active_) throw Failure(Failure::Kind::signedOut);
  if (signInAttempt_ || cleanupInProgress_ || restoreInProgress_ || deleteRequestInProgress_) {
    throw Failure(Failure::Kind::operationInProgress);
  }
  const auto self = shared_from_this();
  const AccountKey account = active_->account;
  deleteRequestInProgress_ = true;
  const std::uint64_t generation = ++generation_;
  evidence_.invalidate();
  stopRenewals();
  const auto stillMatches = [this, account] { return active_ && active_->account == account; };

  std::optional<APISession> fresh;
  std::exception_ptr failure;
  try {
    APISession session = co_await ensureFresh();
    fresh = std::move(session);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (generation_ == generation && stillMatches()) scheduleRenewal(*active_, generation);
    deleteRequestInProgress_ = false;
    std::rethrow_exception(failure);
  }
  if (generation_ != generation || !stillMatches()) {
    deleteRequestInProgress_ = false;
    throw Failure(Failure::Kind::staleOperation);
  }

  std::optional<AccountDeletionResult> result;
  try {
    const platform::SecretText accessToken = fresh->accessToken;
    const AccountDeletionResult answered = co_await services_.accountClient->deleteAccount(accessToken);
    result = answered;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return co_await finishDeletion(account, generation, *result);
  if (isAccountClientError(failure, AccountClientError::Kind::deletionOutcomeUnknown)) {
    co_await endUnknownDeletion(account, generation);
  } else if (generation_ == generation && stillMatches()) {
    scheduleRenewal(*active_, generation);
  }
  deleteRequestInProgress_ = false;
  std::rethrow_exception(failure);
}

QCoro::Task<AccountDeletionResult> AccountSession::finishDeletion(AccountKey account, std::uint64_t generation,
                                                                  AccountDeletionResult result) {
  const auto stillMatches = [this, account] { return active_ && active_->account == account; };
  std::exception_ptr hookFailure;
  if (sessionEnded_) {
    try {
      co_await sessionEnded_(account, true);
    } catch (...) {
      hookFailure = std::current_exception();
    }
  }
  if (generation_ == generation) {
    ++generation_;
    active_.reset();
    stopRenewals();
    services_.provider->cancelCredentialRequest();
    publish(deletionSnapshot(result));
  }
  co_await mutationGate_.acquire();
  std::exception_ptr failure;
  try {
    co_await services_.credentials->deleteAccountCredentials(account);
  } catch (...) {
    failure = std::current_exception();
  }
  mutationGate_.release();
  if (failure) {
    if (stillMatches()) {
      active_.reset();
      cancelRenewalTimer();
      publish(AccountSessionSnapshot::signedOut());
    }
    deleteRequestInProgress_ = false;
    std::rethrow_exception(failure);
  }
  if (stillMatches()) {
    active_.reset();
    cancelRenewalTimer();
    publish(deletionSnapshot(result));
  }
  deleteRequestInProgress_ = false;
  if (hookFailure) std::rethrow_exception(hookFailure);
  co_return result;
}

// The service may have deleted the account already: this device signs out locally and keeps its
// identities and bindings, so a later sign-in can still find and retire them.
QCoro::Task<void> AccountSession::endUnknownDeletion(AccountKey account, std::uint64_t generation) {
  co_await mutationGate_.acquire();
  std::exception_ptr failure;
  try {
    co_await services_.credentials->clearAccountSession(account);
  } catch (...) {
    failure = std::current_exception();
  }
  mutationGate_.release();
  if (failure) {
    deleteRequestInProgress_ = false;
    std::rethrow_exception(failure);
  }
  if (active_ && active_->account == account) {
    if (generation_ == generation) ++generation_;
    active_.reset();
    cancelRenewalTimer();
    publish(AccountSessionSnapshot::signedOut());
    co_await tellSessionEnded(account);
  }
}

}  // namespace pallimer
