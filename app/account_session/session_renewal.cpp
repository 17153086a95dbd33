// Fresh sessions: ensureFresh(), the one renewal flight per generation, the renewal itself and the
// renewal timer.
//
// The flight records itself while it runs and clears its own record when it ends, so a caller
// that gave up waiting (its token cancelled) leaves the flight joinable for the next caller of the
// same generation. A refusal seen by the flight ends the session once, for the generation it
// renewed.
//
// The timer's own token only cuts its wait short. Once the wait ends, the renewal runs without
// it: a published renewal arms the next timer, which cancels the previous timer's token, and that
// must not count as a failure of the renewal that caused it (it would arm a retry, renew again and
// do so every retry interval for ever).
#include <chrono>

#include "app/account_session/account_session.h"
#include "app/account_session/api_session_checks.h"
#include "app/account_session/renewal_delays.h"
#include "app/account_session/session_error_classification.h"

namespace pallimer {
namespace {

using Failure = AccountSessionFailure;

std::chrono::milliseconds millisecondsOf(double seconds) {
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

double AccountSession::secondsUntil(LibraryDate date) const { return (date - services_.now()).count(); }

void AccountSession::checkGeneration(std::uint64_t generation, const platform::CancellationToken& token) const {
  if (generation_ != generation) throw Failure(Failure::Kind::staleOperation);
  token.throwIfCancelled();
}

QCoro::Task<APISession> AccountSession::ensureFresh(platform::CancellationToken token) {
  assertOnHomeThread();
  if (!active_) throw Failure(Failure::Kind::signedOut);
  // A copy: QCoro hands a non-const lvalue to co_return on by moving from it.
  if (secondsUntil(active_->expiresAt) > services_.renewalSkew) co_return APISession(active_->session);
  const auto self = shared_from_this();
  const std::uint64_t generation = generation_;
  const ActiveSession active = *active_;
  const std::optional<DeviceIdentity> identity = co_await services_.credentials->identity(active.account);
  if (!identity) {
    co_await rejectAccount(active.account, generation);
    throw Failure(Failure::Kind::invalidSession);
  }
  co_return co_await renewSingleFlight(*identity, active.account, active.appleUserID, generation, true, token);
}

QCoro::Task<APISession> AccountSession::renewSingleFlight(DeviceIdentity identity, AccountKey account,
                                                          QString appleUserID, std::uint64_t generation,
                                                          bool publishResult, platform::CancellationToken token) {
  assertOnHomeThread();
  const auto self = shared_from_this();
  platform::SharedTask<APISession> task;
  if (renewalFlight_ && renewalFlight_->generation == generation) {
    task = renewalFlight_->task;
  } else {
    // Replacing a flight of another generation leaves it running, unobserved.
    const QUuid id = QUuid::createUuid();
    auto cancel = std::make_shared<platform::CancellationSource>();
    renewalFlight_ = RenewalFlight{id, generation, {}, cancel};
    task = platform::SharedTask<APISession>::start(
        runFlight(id, identity, account, appleUserID, generation, publishResult, cancel->token()));
    if (renewalFlight_ && renewalFlight_->id == id) renewalFlight_->task = task;
  }
  auto wait = task.waitFor(token);
  APISession session = co_await wait;
  checkGeneration(generation, token);
  co_return session;
}

QCoro::Task<APISession> AccountSession::runFlight(QUuid id, DeviceIdentity identity, AccountKey account,
                                                  QString appleUserID, std::uint64_t generation, bool publishResult,
                                                  platform::CancellationToken token) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    APISession session = co_await performRenewal(identity, account, appleUserID, generation, publishResult, token);
    clearRenewalFlight(id);
    co_return session;
  } catch (...) {
    failure = std::current_exception();
  }
  clearRenewalFlight(id);
  if (generation_ == generation && isRenewalRefusal(failure)) co_await rejectAccount(account, generation);
  std::rethrow_exception(failure);
}

void AccountSession::clearRenewalFlight(QUuid id) {
  if (renewalFlight_ && renewalFlight_->id == id) renewalFlight_.reset();
}

QCoro::Task<APISession> AccountSession::performRenewal(DeviceIdentity identity, AccountKey account,
                                                       QString appleUserID, std::uint64_t generation,
                                                       bool publishResult, platform::CancellationToken token) {
  APISession session = co_await services_.enrollment->renew(identity, token);
  checkGeneration(generation, token);
  if (!fitsDeviceSession(session, QString::fromStdString(account.userID), identity.deviceID())) {
    throw Failure(Failure::Kind::invalidSession);
  }
  co_await mutationGate_.acquire();
  try {
    checkGeneration(generation, token);
    co_await services_.credentials->saveBoundSession(session, account);
    checkGeneration(generation, token);
  } catch (...) {
    mutationGate_.release();
    throw;
  }
  mutationGate_.release();
  checkGeneration(generation, token);
  if (publishResult) {
    const LibraryDate expiresAt = services_.now() + std::chrono::duration<double>(double(session.expiresIn));
    active_ = ActiveSession{account, appleUserID, session, expiresAt};
    autoRenewalRetries_ = 0;
    publish(signedInSnapshot(*active_));
    scheduleRenewal(*active_, generation);
  }
  co_return session;
}

void AccountSession::cancelRenewalTimer() {
  if (renewalTimer_) renewalTimer_->cancel();
  renewalTimer_.reset();
}

void AccountSession::scheduleRenewal(const ActiveSession& active, std::uint64_t generation) {
  scheduleRenewal(active, generation, timerDelay(secondsUntil(active.expiresAt), services_.renewalSkew));
}

void AccountSession::scheduleRenewal(const ActiveSession& active, std::uint64_t generation, double delay) {
  cancelRenewalTimer();
  if (!services_.automaticRenewal) return;
  renewalTimer_ = std::make_shared<platform::CancellationSource>();
  // Runs on by itself; it holds the session only weakly.
  runRenewalTimer(weak_from_this(), *services_.sleepClock, renewalTimer_->token(), delay, active.account, generation);
}

QCoro::Task<void> AccountSession::runRenewalTimer(std::weak_ptr<AccountSession> weak, platform::Clock& clock,
                                                  platform::CancellationToken token, double delay, AccountKey account,
                                                  std::uint64_t generation) {
  try {
    co_await platform::sleep(clock, millisecondsOf(delay), token);
  } catch (const platform::CancelledError&) {
    co_return;
  }
  const auto self = weak.lock();
  if (!self) co_return;
  co_await self->renewalTimerFired(account, generation);
}

QCoro::Task<void> AccountSession::renewalTimerFired(AccountKey account, std::uint64_t generation) {
  const auto stillCurrent = [&] { return generation_ == generation && active_ && active_->account == account; };
  if (!stillCurrent()) co_return;
  std::optional<DeviceIdentity> identity;
  try {
    std::optional<DeviceIdentity> found = co_await services_.credentials->identity(account);
    identity = std::move(found);
  } catch (...) {
    co_return;
  }
  if (!identity || !stillCurrent()) co_return;
  const QString appleUserID = active_->appleUserID;
  const platform::CancellationToken never;
  std::exception_ptr failure;
  try {
    co_await renewSingleFlight(*identity, account, appleUserID, generation, true, never);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!stillCurrent() || isRenewalRefusal(failure) || autoRenewalRetries_ != 0) co_return;
  if (const auto delay = retryDelay(secondsUntil(active_->expiresAt))) {
    autoRenewalRetries_ = 1;
    scheduleRenewal(*active_, generation, *delay);
  }
}

}  // namespace pallimer
