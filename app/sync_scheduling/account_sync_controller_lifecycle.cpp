// The end of a session, library recovery and termination. The session's end always reaches the
// controller: a registry that fails while recording the end must not leave the account's database
// active with its sync remote; its error still goes back to the session.
#include "app/sync_scheduling/account_sync_controller.h"

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/library_backup/library_restore_failure.h"

namespace pallimer {

// The session hook holds the controller weakly and the registry strongly, so a session that ends
// after the controller is gone still has its end recorded.
void AccountSyncController::connectLifecycle(std::shared_ptr<AccountRegistry> registry) {
  configureChangeChecks(registry);
  session_->setSessionEnded([self = QPointer(this), registry](AccountKey account, bool deleted) {
    return endSession(self, registry, std::move(account), deleted);
  });
}

QCoro::Task<void> AccountSyncController::endSession(QPointer<AccountSyncController> self,
                                                    std::shared_ptr<AccountRegistry> registry, AccountKey account,
                                                    bool deleted) {
  std::exception_ptr failure;
  try {
    // The deletion mark goes first; if it throws, the catch skips the rest of the block and the
    // stored head stays as it was.
    if (deleted) co_await registry->markAccountDeleted(account);
    const auto record = co_await registry->record(account);
    if (record) {
      const std::optional<std::string> forgotten;
      co_await registry->setRemoteHead(forgotten, account);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The controller may have been destroyed during the registry awaits, so it is tested here and
  // not on entry.
  if (self) self->sessionEnded();
  if (failure) std::rethrow_exception(failure);
}

void AccountSyncController::sessionEnded() {
  resetChangeChecks();
  // cancel leaves operation_ occupied until the running task ends, so the retirement requested
  // below waits for that task instead of running beside it.
  cancel(operation_);
  cancelAndClear(scheduled_);
  requested_.reset();
  decisionAccount_.reset();
  publish(activation_, {});
  publish(needsOtherAccountDecision_, false);
  publish(isOtherAccountDecisionPostponed_, false);
  decision_.reset();
  retirementPending_ = true;
  ++revision_;
  startIfNeeded();
  notify();
}

void AccountSyncController::startRetirement() {
  // The slot is taken before runRetirement is called, because that task compares its source with
  // the slot when it ends.
  const auto source = occupy(operation_);
  adopt(operation_, source, platform::SharedTask<>::start(runRetirement(this, source, coordinator_)));
}

QCoro::Task<void> AccountSyncController::runRetirement(QPointer<AccountSyncController> self, Source source,
                                                       std::shared_ptr<AccountSyncActivating> coordinator) {
  bool failed = false;
  try {
    co_await coordinator->retainLocalNotesAfterSession(source->token());
  } catch (...) {
    failed = true;
  }
  // The controller may be gone by now; the coordinator was kept alive by the coroutine's own
  // shared pointer.
  if (!self) co_return;
  // A retirement that a library recovery cut short is not a failure: it runs again when the
  // recovery ends.
  if (failed && self->libraryRecoverySuspended_ && source->isCancelled()) {
    self->retirementPending_ = true;
  } else if (failed) {
    self->publish(self->activationFailed_, true);
  }
  // The slot is freed only while it still belongs to this source, so a later occupant is not
  // thrown out.
  if (holds(self->operation_, source)) self->operation_.reset();
  self->startIfNeeded();
  self->notify();
}

QCoro::Task<void> AccountSyncController::suspendForLibraryRecovery() {
  QPointer self(this);
  // Set before the waits, so a task that ends during them and calls startIfNeeded finds the
  // suspension in force.
  libraryRecoverySuspended_ = true;
  cancelAndClear(scheduled_);
  cancel(operation_);
  stopChangeChecks();
  if (headOperation_ && headOperation_->handle.isValid()) {
    const auto read = headOperation_->handle;
    co_await read;
  }
  // Each ending task clears the slot; a task started meanwhile is awaited too.
  for (;;) {
    if (!self || !operation_ || !operation_->handle.isValid()) break;
    // The handle is copied because the ending task resets operation_ while this coroutine is still
    // waiting on it.
    const auto running = operation_->handle;
    co_await running;
  }
}

void AccountSyncController::resumeAfterLibraryRecovery() {
  libraryRecoverySuspended_ = false;
  checksSuspendedForTermination_ = false;
  ++revision_;
  startIfNeeded();
  checkOnActivation();
}

QCoro::Task<APISession> AccountSyncController::libraryRecoveryCredentials(AccountKey account) {
  if (!libraryRecoverySuspended_)
    throw AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::operationInProgress);
  // After the await nothing goes through this, so the controller may be destroyed during the
  // refresh.
  const auto session = session_;
  APISession fresh = co_await session->ensureFresh();
  const auto& snapshot = session->snapshot();
  // Checked after the refresh, since the session can change while it runs. Being signed in is not
  // enough: both the snapshot and the fresh token must belong to the account asked for.
  if (snapshot.status != AccountSessionStatus::signedIn || snapshot.account != account ||
      fresh.userID.toStdString() != account.userID)
    throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::authenticationRequired);
  co_return fresh;
}

// Returns without waiting for the cancelled work to end, unlike suspendForLibraryRecovery.
void AccountSyncController::suspendPendingSync() {
  checksSuspendedForTermination_ = true;
  stopChangeChecks();
  cancelAndClear(scheduled_);
  cancel(operation_);
}

// There is no startIfNeeded here, so a sync request dropped by the suspension stays dropped and
// just the head checks come back.
void AccountSyncController::resumeAfterCancelledTermination() {
  checksSuspendedForTermination_ = false;
  checkOnActivation();
}

}  // namespace pallimer
