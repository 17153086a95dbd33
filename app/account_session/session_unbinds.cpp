// Abandoning a sign-in, and the job that unbinds queued device identities on the service: for each
// entry of this environment it renews a session with that identity's own proof, asks the service
// to unbind the device, and then removes the identity locally. An entry the service no longer
// knows counts as unbound; any other failure leaves it queued for the next request of the job.
#include "app/account_session/account_session.h"
#include "app/account_session/api_session_checks.h"
#include "app/account_session/session_error_classification.h"
#include "platform/async/next_turn.h"

namespace pallimer {

QCoro::Task<void> AccountSession::cancelSignIn() {
  assertOnHomeThread();
  if (!signInAttempt_ || cleanupInProgress_) co_return;
  const auto self = shared_from_this();
  cleanupInProgress_ = true;
  const std::uint64_t generation = ++generation_;
  services_.provider->cancelCredentialRequest();
  co_await mutationGate_.acquire();
  if (generation_ == generation) {
    signInAttempt_.reset();
    try {
      co_await services_.credentials->discardPendingIdentity();
    } catch (...) {
    }
  }
  mutationGate_.release();
  publishSettledState();
  cleanupInProgress_ = false;
}

void AccountSession::schedulePendingUnbinds() {
  unbindRetryRequested_ = true;
  if (unbindJobRunning_) return;
  unbindJobRunning_ = true;
  runUnbindJob(weak_from_this());
}

QCoro::Task<void> AccountSession::runUnbindJob(std::weak_ptr<AccountSession> weak) {
  // A job of its own: it never runs inside the operation that asked for it.
  co_await platform::NextTurn{};
  const auto self = weak.lock();
  if (!self) co_return;
  co_await self->processPendingUnbinds();
}

QCoro::Task<void> AccountSession::processPendingUnbinds() {
  while (unbindRetryRequested_) {
    unbindRetryRequested_ = false;
    std::vector<PendingDeviceUnbind> queue;
    try {
      std::vector<PendingDeviceUnbind> read = co_await services_.credentials->pendingDeviceUnbinds();
      queue = std::move(read);
    } catch (...) {
      break;
    }
    for (const PendingDeviceUnbind& entry : queue) {
      if (entry.account.backendEnvironmentID != services_.backendEnvironmentID) continue;
      co_await unbindQueued(entry);
    }
  }
  unbindJobRunning_ = false;
}

QCoro::Task<void> AccountSession::unbindQueued(PendingDeviceUnbind entry) {
  if (!entry.confirmed) {
    std::optional<DeviceIdentity> identity;
    try {
      std::optional<DeviceIdentity> found = co_await services_.credentials->identityForUnbind(entry);
      identity = std::move(found);
    } catch (...) {
      co_return;
    }
    if (!identity) co_return;
    std::exception_ptr failure;
    try {
      const DeviceIdentity renewing = *identity;
      const APISession session = co_await services_.enrollment->renew(renewing);
      if (!fitsDeviceSession(session, QString::fromStdString(entry.account.userID), entry.reference.deviceID)) {
        co_return;
      }
      const platform::SecretText token = session.accessToken;
      co_await services_.accountClient->unbindCurrentDevice(token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && !isDeviceSessionGone(failure)) co_return;
  }
  try {
    co_await services_.credentials->finishDeviceUnbind(entry);
  } catch (...) {
  }
}

}  // namespace pallimer
