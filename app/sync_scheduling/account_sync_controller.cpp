/*
 * Runs the sync of the requested account, one connection at a time. Requests and due timers change
 * shared state, raise revision_ and meet in startIfNeeded, which fills operation_ when nothing
 * stands in the way. runConnection then freshens the session, applies a pending answer and
 * activates the database. Its end goes through finishConnection, which frees operation_ and starts
 * again if revision_ moved meanwhile, so a request made during a run is remembered by that number
 * alone. Failures worth retrying share the timer slot scheduled_ with local commits.
 */
#include "app/sync_scheduling/account_sync_controller.h"

#include <cmath>
#include <utility>

#include "app/sync_scheduling/sync_delays.h"
#include "app/sync_scheduling/sync_failure_classification.h"

namespace pallimer {

// debounceDelay comes in seconds and is kept in whole milliseconds, so 0.25 becomes 250. An empty
// now falls back to the system clock.
AccountSyncController::AccountSyncController(std::shared_ptr<AccountSession> session,
                                             std::shared_ptr<AccountSyncActivating> coordinator, double debounceDelay,
                                             platform::Clock& clock, WallClock now, QObject* parent)
    : QObject(parent),
      session_(std::move(session)),
      coordinator_(std::move(coordinator)),
      clock_(clock),
      now_(now ? std::move(now) : WallClock([] { return LibraryDate(std::chrono::system_clock::now()); })),
      debounceDelay_(std::llround(debounceDelay * 1000)) {}

// Cancelling signals the tasks without waiting for them, so one may resume after the controller is
// gone and must test its QPointer first.
AccountSyncController::~AccountSyncController() {
  cancel(operation_);
  cancel(scheduled_);
  cancel(headTimer_);
  cancel(headOperation_);
}

// Fills the slot before the task starts, so a task that ends during its own start can already find
// and clear its entry. An earlier entry is overwritten without being cancelled; callers see to
// that first.
AccountSyncController::Source AccountSyncController::occupy(Slot& slot) {
  auto source = std::make_shared<platform::CancellationSource>();
  slot = RunningTask{source, {}};
  return source;
}

void AccountSyncController::adopt(Slot& slot, const Source& source, platform::SharedTask<> handle) {
  if (holds(slot, source)) slot->handle = std::move(handle);
}

// The slot stays occupied: a cancelled operation_ still blocks startIfNeeded until the task has
// really ended.
void AccountSyncController::cancel(const Slot& slot) {
  if (slot) slot->source->cancel();
}

// Frees the slot at once. The cancelled task can't clear a successor by mistake, because holds
// compares sources.
void AccountSyncController::cancelAndClear(Slot& slot) {
  cancel(slot);
  slot.reset();
}

void AccountSyncController::notify() {
  if (presentationDidChange) presentationDidChange();
}

void AccountSyncController::refresh(std::optional<AccountKey> account) {
  // A postponement belongs to one account: refreshing with the same account keeps it, and
  // startIfNeeded then starts no connection.
  if (decisionAccount_ != account) {
    publish(isOtherAccountDecisionPostponed_, false);
    decisionAccount_ = account;
  }
  if (requested_ != account) {
    resetChangeChecks();
    // The old account's task keeps operation_ until it ends. Since revision_ is raised below,
    // finishConnection then starts the connection for the new account.
    cancel(operation_);
    decision_.reset();
    publish(needsOtherAccountDecision_, false);
  }
  cancelAndClear(scheduled_);
  publish(pausedAvailability_, {});
  requested_ = std::move(account);
  ++revision_;
  if (!requested_) {
    publish(activation_, {});
    publish(activationFailed_, false);
  }
  startIfNeeded();
  notify();
}

// Lifts a pause and a postponement, but does nothing while the question about the notes is open.
// During a running connection the raised revision_ leads to one more run afterwards.
void AccountSyncController::syncNow() {
  if (requested_ && !needsOtherAccountDecision_) {
    publish(isOtherAccountDecisionPostponed_, false);
    cancelAndClear(scheduled_);
    publish(pausedAvailability_, {});
    ++revision_;
    startIfNeeded();
  }
  notify();
}

void AccountSyncController::localNotesCommitted() {
  // The timer set here ends in syncNow, which lifts a pause or postponement; without this test the
  // next commit would undo either.
  if (!activation_ || !requested_ || pausedAvailability_ || needsOtherAccountDecision_ ||
      isOtherAccountDecisionPostponed_)
    return;
  schedule(debounceDelay_);
}

void AccountSyncController::chooseOtherAccountNotes(OtherAccountNotesDecision decision) {
  if (needsOtherAccountDecision_ && requested_) {
    decision_ = decision;
    publish(needsOtherAccountDecision_, false);
    publish(isOtherAccountDecisionPostponed_, false);
    ++revision_;
    startIfNeeded();
  }
  notify();
}

void AccountSyncController::postponeOtherAccountNotes() {
  if (needsOtherAccountDecision_) {
    cancelAndClear(scheduled_);
    // Set before the question is cleared, because publish emits changed at once: in the other
    // order a handler would see neither flag, and localNotesCommitted could schedule a sync.
    publish(isOtherAccountDecisionPostponed_, true);
    publish(needsOtherAccountDecision_, false);
    decision_.reset();
  }
  notify();
}

void AccountSyncController::schedule(std::chrono::milliseconds delay) {
  // The flush at quit commits too: a sync it scheduled would start while the process ends.
  if (libraryRecoverySuspended_ || checksSuspendedForTermination_) return;
  stopChangeChecks();
  const platform::Clock::TimePoint due = clock_.now() + delay;
  // A burst of commits moves the end of the running wait instead of starting a wait per commit.
  if (scheduled_ && !scheduled_->source->token().isCancelled() && due >= scheduledDue_) {
    // With a 2 s delay, commits at 0 s and 1.5 s move the due time from 2 s to 3.5 s; runScheduled
    // wakes at 2 s, finds 1.5 s left and sleeps again.
    scheduledDue_ = due;
    return;
  }
  // An earlier due time needs a new task, since a sleep under way can't be shortened: a commit
  // during a long retry wait replaces that wait.
  cancel(scheduled_);
  scheduledDue_ = due;
  const auto source = occupy(scheduled_);
  adopt(scheduled_, source, platform::SharedTask<>::start(runScheduled(this, source, clock_)));
}

QCoro::Task<bool> AccountSyncController::waitInSlot(QPointer<AccountSyncController> self, Slot AccountSyncController::*slot,
                                                    Source source, platform::Clock& clock,
                                                    std::chrono::milliseconds delay) {
  const auto token = source->token();
  try {
    co_await platform::sleep(clock, delay, token);
  } catch (...) {
    co_return false;
  }
  if (token.isCancelled() || !self) co_return false;
  // Emptied before the next step, because scheduleChangeCheck starts nothing while headTimer_ is
  // held.
  if (holds((*self).*slot, source)) ((*self).*slot).reset();
  co_return true;
}

QCoro::Task<void> AccountSyncController::runScheduled(QPointer<AccountSyncController> self, Source source,
                                                      platform::Clock& clock) {
  const auto token = source->token();
  // Waits until the due time, which requests during the wait may have moved.
  for (;;) {
    // Rounded up: 0.4 ms left becomes 1 ms, where truncation would give zero and end the loop
    // before the due time.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(self->scheduledDue_ - clock.now());
    if (remaining <= std::chrono::milliseconds::zero()) break;
    try {
      co_await platform::sleep(clock, remaining, token);
    } catch (...) {
      co_return;
    }
    if (token.isCancelled() || !self) co_return;
  }
  // Leaves the slot first, so that syncNow doesn't cancel this very task through scheduled_.
  if (holds(self->scheduled_, source)) self->scheduled_.reset();
  self->syncNow();
}

void AccountSyncController::startIfNeeded() {
  // A request that meets a running operation isn't lost: finishConnection compares revision_ and
  // calls here again.
  if (libraryRecoverySuspended_ || operation_) return notify();
  cancelAndClear(headTimer_);
  if (headOperation_) {
    // The read's end starts the sync.
    syncAfterHeadRead_ = true;
    cancel(headOperation_);
    return notify();
  }
  syncAfterHeadRead_ = false;
  // Retirement goes ahead of a connection and needs no requested account.
  if (retirementPending_) {
    retirementPending_ = false;
    startRetirement();
    return notify();
  }
  if (!requested_ || needsOtherAccountDecision_ || isOtherAccountDecisionPostponed_) return notify();
  startConnection();
  notify();
}

void AccountSyncController::startConnection() {
  // The answer goes to one connection only, so a retry doesn't apply it a second time.
  const auto decision = std::exchange(decision_, std::nullopt);
  publish(isActivating_, true);
  const auto source = occupy(operation_);
  adopt(operation_, source,
        platform::SharedTask<>::start(runConnection(this, source, *requested_, revision_, decision, session_, coordinator_)));
}

// Both tests count: after a switch from account A to B and back, requested_ matches again, but
// refresh has cancelled the older task's token.
bool AccountSyncController::serves(const AccountKey& account, const platform::CancellationToken& token) const {
  return requested_ == account && !token.isCancelled();
}

QCoro::Task<void> AccountSyncController::runConnection(QPointer<AccountSyncController> self, Source source,
                                                       AccountKey account, std::uint64_t startRevision,
                                                       std::optional<OtherAccountNotesDecision> decision,
                                                       std::shared_ptr<AccountSession> session,
                                                       std::shared_ptr<AccountSyncActivating> coordinator) {
  const auto token = source->token();
  std::exception_ptr failure;
  try {
    const APISession fresh = co_await session->ensureFresh(token);
    // Read after the wait, during which the user may have signed out or changed accounts.
    const auto& snapshot = session->snapshot();
    if (snapshot.status != AccountSessionStatus::signedIn || snapshot.account != account)
      throw AccountSessionFailure(AccountSessionFailure::Kind::staleOperation);
    token.throwIfCancelled();
    if (decision) {
      co_await coordinator->prepareOtherAccountDecision(*decision, account, token);
      token.throwIfCancelled();
    }
    const AccountDatabaseActivation activation = co_await coordinator->activate(fresh, token);
    if (self && self->serves(account, token)) {
      self->connectionSucceeded(activation);
      if (const auto registry = self->headRegistry_) {
        const auto record = co_await registry->record(account);
        // Local changes the activation did not carry are pushed by one more sync.
        if (self && self->serves(account, token) && record && record->localState == AccountLocalState::dirtyUnsynced)
          self->schedule(self->debounceDelay_);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure && self->serves(account, token)) self->connectionFailed(failure);
  // Runs for a superseded or cancelled task too, as nothing else frees operation_ after a
  // connection.
  self->finishConnection(source, startRevision);
}

void AccountSyncController::connectionSucceeded(const AccountDatabaseActivation& activation) {
  publish(activation_, std::optional(activation));
  publish(activationFailed_, false);
  publish(lastSyncedAt_, std::optional(now_()));
  publish(retryAttempt_, 0);
  publish(pausedAvailability_, {});
}

void AccountSyncController::connectionFailed(const std::exception_ptr& error) {
  // The qualifier is needed: the member function of the same name hides the free function. An open
  // question isn't a failure, so no retry is scheduled.
  if (pallimer::needsOtherAccountDecision(error)) {
    publish(needsOtherAccountDecision_, true);
    publish(activationFailed_, false);
    return;
  }
  publish(activationFailed_, true);
  const auto status = syncFailureHttpStatus(error);
  publish(failureIsOffline_, isOfflineSyncFailure(error));
  if (status == 503) {
    publish(pausedAvailability_, std::optional(AccountSyncAvailability::unavailable));
    // No retry is scheduled; the pause also holds back commits and head checks until syncNow or
    // refresh clears it.
    return;
  }
  if (endsSyncWithoutRetry(error)) return;
  // Raised before the delay is chosen, so the first failure after a success waits
  // syncRetryDelay(1).
  publish(retryAttempt_, retryAttempt_ + 1);
  schedule(syncRetryDelay(retryAttempt_));
}

void AccountSyncController::finishConnection(const Source& source, std::uint64_t startRevision) {
  publish(isActivating_, false);
  // Must come before startIfNeeded, which returns at once while operation_ is held.
  if (holds(operation_, source)) operation_.reset();
  // Started at revision 4 and asked again by syncNow, the run ends at revision 5 and another one
  // follows.
  if (revision_ != startRevision) startIfNeeded();
  // Has no effect if a new connection or a retry wait is in place, because canCheckHead requires
  // both slots empty.
  scheduleChangeCheck(false);
  notify();
}

}  // namespace pallimer

#include "moc_account_sync_controller.cpp"
