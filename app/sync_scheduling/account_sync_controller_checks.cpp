// The remote-head checks: while the notes window is active and nothing else runs, the remote
// branch's head is compared with the head the registry recorded after the last sync, every 30
// seconds and after failed reads up to every 300; a difference asks for a sync. Delays and the
// date of the next check are on the monotonic clock, so setting the wall clock back delays nothing.
#include "app/sync_scheduling/account_sync_controller.h"

#include <algorithm>

#include "app/sync_scheduling/sync_delays.h"

namespace pallimer {

void AccountSyncController::configureChangeChecks(std::shared_ptr<AccountRegistry> registry, HeadReader read) {
  headRegistry_ = std::move(registry);
  if (read) {
    headReader_ = std::move(read);
    return;
  }
  // Captures the coordinator and not the controller, so the copy a head read holds stays usable
  // after the controller is gone.
  headReader_ = [coordinator = coordinator_](AccountDatabaseActivation activation, platform::CancellationToken token) {
    return coordinator->remoteHead(std::move(activation), std::move(token));
  };
}

void AccountSyncController::setChangeChecksActive(bool active) {
  checksActive_ = active;
  if (active) {
    stopChangeChecks();
    checkOnActivation();
    return;
  }
  pendingImmediateCheck_ = false;
  stopChangeChecks();
}

void AccountSyncController::checkOnActivation() {
  if (!checksActive_) return;
  // Stays set if scheduleChangeCheck can't start a timer now, for example while a cancelled read
  // is still ending; the next timer that starts takes it and is prompt.
  pendingImmediateCheck_ = true;
  // After failed reads the backoff date stays in force.
  if (changeCheckRetryAttempt_ == 0) nextHeadCheck_ = platform::Clock::TimePoint::min();
  cancelAndClear(headTimer_);
  scheduleChangeCheck(true);
}

// Tested before the timer is set, before the read and again after it. The accounts are compared
// because activation_ can still be the previous account's after a switch. headOperation_ is left
// out, since the read itself calls this; callers that start something test it themselves.
bool AccountSyncController::canCheckHead() const {
  return checksActive_ && !checksSuspendedForTermination_ && !libraryRecoverySuspended_ && activation_ &&
         requested_ && activation_->account == *requested_ && headRegistry_ && headReader_ && !pausedAvailability_ &&
         !needsOtherAccountDecision_ && !isOtherAccountDecisionPostponed_ && !operation_ && !scheduled_ &&
         !retirementPending_;
}

void AccountSyncController::stopChangeChecks() {
  cancelAndClear(headTimer_);
  // The read keeps its slot until it ends, so startIfNeeded can see it and hold the connection
  // back.
  cancel(headOperation_);
}

// A new account starts without the backoff its predecessor earned.
void AccountSyncController::resetChangeChecks() {
  stopChangeChecks();
  changeCheckRetryAttempt_ = 0;
  nextHeadCheck_ = platform::Clock::TimePoint::min();
}

void AccountSyncController::scheduleChangeCheck(bool immediate) {
  if (!canCheckHead() || headOperation_ || headTimer_) return;
  const auto now = clock_.now();
  // Compared before subtracting, because the minimum time point minus now would overflow.
  const auto due = nextHeadCheck_ > now ? std::chrono::duration_cast<std::chrono::milliseconds>(nextHeadCheck_ - now)
                                        : std::chrono::milliseconds::zero();
  // With nextHeadCheck_ 100 s ahead after failed reads, a prompt check still waits those 100 s.
  // With no date ahead it runs at once, while an ordinary one waits headCheckDelay.
  const auto delay = immediate || pendingImmediateCheck_ ? due : std::max(due, headCheckDelay(changeCheckRetryAttempt_));
  pendingImmediateCheck_ = false;
  const auto source = occupy(headTimer_);
  adopt(headTimer_, source, platform::SharedTask<>::start(runHeadTimer(this, source, clock_, delay)));
}

QCoro::Task<void> AccountSyncController::runHeadTimer(QPointer<AccountSyncController> self, Source source,
                                                      platform::Clock& clock, std::chrono::milliseconds delay) {
  const bool due = co_await waitInSlot(self, &AccountSyncController::headTimer_, source, clock, delay);
  if (due) co_await checkRemoteChanges(self);
}

QCoro::Task<void> AccountSyncController::checkRemoteChanges(QPointer<AccountSyncController> self) {
  // The state may have changed during the wait, so the conditions are tested anew.
  if (!self->canCheckHead() || self->headOperation_) co_return;
  if (self->clock_.now() < self->nextHeadCheck_) co_return;
  const auto source = occupy(self->headOperation_);
  adopt(self->headOperation_, source,
        platform::SharedTask<>::start(readHeads(self, source, *self->activation_, self->headRegistry_,
                                                self->headReader_, self->revision_, self->session_)));
  if (holds(self->headOperation_, source) && self->headOperation_->handle.isValid()) {
    // The copied handle keeps the awaited read alive even if the slot or the controller goes away
    // meanwhile.
    const auto read = self->headOperation_->handle;
    co_await read;
  }
  if (!self) co_return;
  // Freed before startIfNeeded, which would otherwise take the read for running and merely set
  // syncAfterHeadRead_ again.
  if (holds(self->headOperation_, source)) self->headOperation_.reset();
  // Differing heads arrive here as well: syncNow inside readHeads finds headOperation_ held, so
  // startIfNeeded sets the flag and cancels the read, and the connection starts at this point.
  if (self->syncAfterHeadRead_) {
    self->startIfNeeded();
  } else {
    self->scheduleChangeCheck(false);
  }
}

QCoro::Task<void> AccountSyncController::readHeads(QPointer<AccountSyncController> self, Source source,
                                                   AccountDatabaseActivation activation,
                                                   std::shared_ptr<AccountRegistry> registry, HeadReader reader,
                                                   std::uint64_t revision, std::shared_ptr<AccountSession> session) {
  const auto token = source->token();
  const auto& snapshot = session->snapshot();
  if (snapshot.status != AccountSessionStatus::signedIn || snapshot.account != activation.account) co_return;
  try {
    token.throwIfCancelled();
    const auto record = co_await registry->record(activation.account);
    const auto recorded = record ? record->remoteHead : std::nullopt;
    const auto remote = co_await reader(activation, token);
    token.throwIfCancelled();
    // A request made during the read has raised revision_, so the heads compared here may no
    // longer describe the current state and the result is dropped.
    if (!self || self->revision_ != revision || !self->canCheckHead()) co_return;
    self->changeCheckRetryAttempt_ = 0;
    // One successful read ends the backoff and returns to the normal interval.
    self->nextHeadCheck_ = self->clock_.now() + headCheckDelay(0);
    // Only two present, equal heads count as unchanged.
    if (!recorded || !remote || *recorded != *remote) self->syncNow();
  } catch (...) {
    // A cancelled or superseded read doesn't count as failed and leaves the backoff as it was.
    if (!self || token.isCancelled() || self->revision_ != revision) co_return;
    // The count stops at kMaximumHeadCheckAttempts, so the delay stops growing there; a first
    // failure sets it to 1 and the next check to headCheckDelay(1) from now.
    self->changeCheckRetryAttempt_ = std::min(self->changeCheckRetryAttempt_ + 1, kMaximumHeadCheckAttempts);
    self->nextHeadCheck_ = self->clock_.now() + headCheckDelay(self->changeCheckRetryAttempt_);
  }
}

}  // namespace pallimer
