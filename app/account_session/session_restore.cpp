// Restore: the stored account brought back with a session renewed for this run, never the stored
// one. Under the gate it finishes an interrupted account deletion, reads the stored account and
// queues the unbinds of the identities the account retains; then, without the gate, it renews,
// registers this device's platform and reads the profile (one more renewal and read after an
// unauthorized answer), and publishes signed in only once the profile is the account's.
//
// Every failure goes through one exit: a refusal of the session clears it locally and publishes
// signedOut; anything else puts the session from before the restore back, or publishes
// temporarilyUnavailable when there was none. A restore that another operation overtook (its
// generation moved on) publishes nothing more.
#include "app/account_session/account_session.h"
#include "app/account_session/session_error_classification.h"

namespace pallimer {
namespace {

using Failure = AccountSessionFailure;

}  // namespace

struct AccountSession::RestoreRun {
  std::uint64_t generation = 0;
  platform::CancellationToken token;
  std::optional<ActiveSession> before;  // the installed session when the restore began
  std::optional<StoredActiveAccount> record;
};

QCoro::Task<void> AccountSession::restore(platform::CancellationToken token) {
  assertOnHomeThread();
  if (signInAttempt_ || cleanupInProgress_ || restoreInProgress_ || deleteRequestInProgress_) {
    throw Failure(Failure::Kind::operationInProgress);
  }
  const auto self = shared_from_this();
  restoreInProgress_ = true;
  RestoreRun run;
  run.generation = ++generation_;
  run.token = std::move(token);
  stopRenewals();
  run.before = active_;
  publish(AccountSessionSnapshot{AccountSessionStatus::restoring,
                                 run.before ? std::optional(run.before->account) : std::nullopt,
                                 run.before ? std::optional(run.before->expiresAt) : std::nullopt, std::nullopt});
  std::exception_ptr failure;
  try {
    co_await runRestore(run);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await exitRestore(run, failure);
  restoreInProgress_ = false;
}

QCoro::Task<void> AccountSession::runRestore(RestoreRun& run) {
  co_await mutationGate_.acquire();
  try {
    co_await services_.credentials->resumeAccountCredentialDeletion();
    std::optional<StoredActiveAccount> record = co_await services_.credentials->activeAccount();
    run.record = std::move(record);
    if (run.record) {
      const AccountKey account = run.record->account;
      co_await services_.credentials->queueRetainedDeviceUnbinds(account);
    }
  } catch (...) {
    mutationGate_.release();
    throw;
  }
  schedulePendingUnbinds();
  mutationGate_.release();
  checkGeneration(run.generation, run.token);

  if (!run.record) {
    active_.reset();
    publish(AccountSessionSnapshot::signedOut());
    co_return;
  }
  const AccountKey account = run.record->account;
  if (account.backendEnvironmentID != services_.backendEnvironmentID) {
    co_await endRestoredAccount(run);
    co_return;
  }
  checkGeneration(run.generation, run.token);
  const std::optional<DeviceIdentity> identity = co_await services_.credentials->identity(account);
  if (!identity) {
    co_await endRestoredAccount(run);
    co_return;
  }

  checkGeneration(run.generation, run.token);
  const QString appleUserID = run.record->appleUserID;
  APISession session =
      co_await renewSingleFlight(*identity, account, appleUserID, run.generation, false, run.token);
  checkGeneration(run.generation, run.token);
  co_await registerThisDevice(session.accessToken, run.token);
  checkGeneration(run.generation, run.token);
  std::optional<AccountProfile> profile;
  std::exception_ptr failure;
  try {
    AccountProfile read = co_await services_.accountClient->profile(session.accessToken, run.token);
    profile = std::move(read);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!isAccountClientError(failure, AccountClientError::Kind::unauthorized)) std::rethrow_exception(failure);
    APISession renewed =
        co_await renewSingleFlight(*identity, account, appleUserID, run.generation, false, run.token);
    session = std::move(renewed);
    co_await registerThisDevice(session.accessToken, run.token);
    checkGeneration(run.generation, run.token);
    AccountProfile read = co_await services_.accountClient->profile(session.accessToken, run.token);
    profile = std::move(read);
  }

  checkGeneration(run.generation, run.token);
  if (profile->userID != QString::fromStdString(account.userID)) {
    co_await clearSessionLocally(account, run.generation);
    if (generation_ != run.generation) throw Failure(Failure::Kind::staleOperation);
    run.token.throwIfCancelled();
    active_.reset();
    publish(AccountSessionSnapshot::signedOut());
    throw Failure(Failure::Kind::profileAccountMismatch);
  }

  const LibraryDate expiresAt = services_.now() + std::chrono::duration<double>(double(session.expiresIn));
  active_ = ActiveSession{account, run.record->appleUserID, session, expiresAt};
  autoRenewalRetries_ = 0;
  publish(AccountSessionSnapshot{AccountSessionStatus::signedIn, account, expiresAt, AccountProfileSummary(*profile)});
  scheduleRenewal(*active_, run.generation);
}

// Nothing of the stored account can be restored: its session is cleared and signedOut published.
QCoro::Task<void> AccountSession::endRestoredAccount(RestoreRun& run) {
  const AccountKey account = run.record->account;
  co_await clearSessionLocally(account, run.generation);
  checkGeneration(run.generation, run.token);
  active_.reset();
  publish(AccountSessionSnapshot::signedOut());
}

QCoro::Task<void> AccountSession::exitRestore(RestoreRun& run, std::exception_ptr error) {
  if (generation_ == run.generation) {
    if (isSessionRefusal(error)) {
      std::optional<AccountKey> account;
      if (run.before) {
        account = run.before->account;
      } else {
        try {
          const std::optional<StoredActiveAccount> stored = co_await services_.credentials->activeAccount();
          if (stored) account = stored->account;
        } catch (...) {
        }
      }
      if (account) co_await clearSessionLocally(*account, run.generation);
      if (generation_ == run.generation) {
        active_.reset();
        publish(AccountSessionSnapshot::signedOut());
      }
    } else if (run.before) {
      active_ = run.before;
      publish(signedInSnapshot(*run.before));
    } else {
      active_.reset();
      publish(AccountSessionSnapshot{AccountSessionStatus::temporarilyUnavailable, std::nullopt, std::nullopt,
                                     std::nullopt});
    }
  }
  restoreInProgress_ = false;
  std::rethrow_exception(error);
}

}  // namespace pallimer
