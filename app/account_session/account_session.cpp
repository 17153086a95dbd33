// The session's state, its observers and publication, the currency check and the rejection of a
// session that the service refused.
#include "app/account_session/account_session.h"

#include <cassert>

#include "platform/async/event_loop.h"

namespace pallimer {

// The constructor is private, so make_shared cannot reach it; shared ownership is required because
// updates() and rejectAccount() take weak and shared pointers to this.
std::shared_ptr<AccountSession> AccountSession::make(Services services) {
  return std::shared_ptr<AccountSession>(new AccountSession(std::move(services)));
}

// The constructing thread becomes the home thread that later entries are checked against.
AccountSession::AccountSession(Services services)
    : services_(std::move(services)), homeThread_(std::this_thread::get_id()) {
  assert(services_.provider && services_.credentials && services_.enrollment && services_.accountClient);
  assert(services_.now && services_.sleepClock);
}

AccountSession::~AccountSession() { cancelRenewalTimer(); }

void AccountSession::assertOnHomeThread() const { assert(std::this_thread::get_id() == homeThread_); }

void AccountSession::setSessionEnded(SessionEnded callback) {
  assertOnHomeThread();
  sessionEnded_ = std::move(callback);
}

AccountSessionUpdates AccountSession::updates() {
  assertOnHomeThread();
  const QUuid id = QUuid::createUuid();
  // The receiver may be dropped on any thread: the removal is posted home, and only reaches a
  // session that still exists.
  auto [sender, receiver] = platform::makeChannel<AccountSessionSnapshot>(
      [weak = weak_from_this(), id, home = platform::EventLoop::current()] {
        // The weak pointer is locked only after the hop home, so observers_ is touched on no other
        // thread.
        home.post([weak, id] {
          if (const auto self = weak.lock()) self->removeObserver(id);
        });
      });
  // Sent before registration and with no wait in between, so the current snapshot comes first and
  // no publication is missed or doubled.
  sender.send(snapshot_);
  observers_.emplace(id, std::move(sender));
  return std::move(receiver);
}

void AccountSession::removeObserver(QUuid id) {
  assertOnHomeThread();
  observers_.erase(id);
}

void AccountSession::publish(AccountSessionSnapshot snapshot) {
  assertOnHomeThread();
  // Evidence and snapshot_ change before the observers are told, so one that reads either on
  // receipt finds the new state.
  evidence_.replace(snapshot);
  snapshot_ = snapshot;
  for (auto& [id, observer] : observers_) observer.send(snapshot);
}

AccountSessionSnapshot AccountSession::signedInSnapshot(const ActiveSession& active) const {
  return AccountSessionSnapshot{AccountSessionStatus::signedIn, active.account, active.expiresAt, std::nullopt};
}

void AccountSession::publishSettledState() {
  publish(active_ ? signedInSnapshot(*active_) : AccountSessionSnapshot::signedOut());
}

void AccountSession::checkCurrent(QUuid attempt, std::uint64_t generation,
                                  const platform::CancellationToken& token) const {
  assertOnHomeThread();
  // An empty signInAttempt_ differs from every attempt. Staleness is tested first, so a run both
  // stale and cancelled ends with staleOperation.
  if (generation_ != generation || signInAttempt_ != attempt) throw AccountSessionFailure(AccountSessionFailure::Kind::staleOperation);
  token.throwIfCancelled();
}

QCoro::Task<void> AccountSession::tellSessionEnded(AccountKey account) {
  if (!sessionEnded_) co_return;
  // The hook's failure is swallowed so that rejectAccount() still goes on to clear the stored
  // session.
  try {
    co_await sessionEnded_(account, false);
  } catch (...) {
  }
}

QCoro::Task<void> AccountSession::rejectAccount(AccountKey account, std::uint64_t generation) {
  assertOnHomeThread();
  // A refusal that belongs to an older generation must not end the session that replaced it.
  if (generation_ != generation || cleanupInProgress_) co_return;
  const auto self = shared_from_this();
  cleanupInProgress_ = true;
  // Rejecting generation 4 makes it 5, so operations that captured 4 turn stale. If another
  // operation reaches 6 during the waits below, the stored session is left alone, as it may be
  // newer.
  const std::uint64_t cleared = ++generation_;
  active_.reset();
  cancelRenewalTimer();
  publish(AccountSessionSnapshot::signedOut());
  co_await tellSessionEnded(account);
  co_await mutationGate_.acquire();
  if (generation_ == cleared) {
    // A failed removal is dropped so that the gate is still released and the cleanup flag reset.
    try {
      co_await services_.credentials->clearAccountSession(account);
    } catch (...) {
    }
  }
  mutationGate_.release();
  cleanupInProgress_ = false;
}

}  // namespace pallimer
