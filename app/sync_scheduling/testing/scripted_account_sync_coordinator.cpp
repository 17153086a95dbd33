/*
 * Plays the coordinator from a script. Each override appends to calls, passes through maybeHold
 * and then settles its outcome, so a held call is already counted and its failure can still be set
 * before release(). The cancellation tokens are ignored: a cancelled call keeps waiting until
 * release() and then ends as the script says. The controller and the test share these public
 * fields on one thread, without locks.
 */
#include "app/sync_scheduling/testing/scripted_account_sync_coordinator.h"

#include <algorithm>

namespace pallimer::testing {

ScriptedAccountSyncCoordinator::ScriptedAccountSyncCoordinator(platform::Clock& clock,
                                                               std::shared_ptr<AccountRegistry> registry,
                                                               std::string environment)
    : clock_(clock), registry_(std::move(registry)), environment_(std::move(environment)) {}

void ScriptedAccountSyncCoordinator::release() {
  // held_ is emptied before the resume, because the resumed code may run on into another hold,
  // which stores its own handle there.
  if (held_) std::exchange(held_, {}).resume();
}

int ScriptedAccountSyncCoordinator::count(Operation operation) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.operation == operation; }));
}

std::vector<ScriptedAccountSyncCoordinator::Call> ScriptedAccountSyncCoordinator::callsOf(Operation operation) const {
  std::vector<Call> result;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(result), [&](const Call& c) { return c.operation == operation; });
  return result;
}

QCoro::Task<void> ScriptedAccountSyncCoordinator::maybeHold(Operation operation) {
  if (holdNext_ != operation) co_return;
  // Cleared before suspending, so one holdNext holds one call and the next call of the same kind
  // runs through.
  holdNext_.reset();
  co_await Hold{this};
}

QCoro::Task<AccountDatabaseActivation> ScriptedAccountSyncCoordinator::activate(APISession session,
                                                                                platform::CancellationToken) {
  calls.push_back({Operation::activate, clock_.now(), session, {}, {}});
  co_await maybeHold(Operation::activate);
  if (!activationFailures.empty()) {
    const auto failure = activationFailures.front();
    // Removed before the throw, so a retry meets the next scripted error, or succeeds once the
    // queue is empty.
    activationFailures.pop_front();
    std::rethrow_exception(failure);
  }
  // The account comes from the session passed in, so the activation follows whoever the controller
  // was signed in as.
  const AccountKey account{environment_, session.userID.toStdString()};
  const AccountRoute route{account, "route-1", 1};
  const std::optional<AccountRoute> bound = route;
  // The record must exist before setRemoteHead, and its database path goes into the result.
  const auto record = co_await registry_->ensureAccount(account, bound);
  // A copy taken before the await, so the head handed over is the one remote held at this point.
  const auto head = remote;
  co_await registry_->setRemoteHead(head, account);
  if (duringActivation) duringActivation();
  co_return AccountDatabaseActivation{account, registry_->layout().containedURL(record.databasePath), route, 1};
}

QCoro::Task<void> ScriptedAccountSyncCoordinator::prepareOtherAccountDecision(OtherAccountNotesDecision decision,
                                                                              AccountKey account,
                                                                              platform::CancellationToken) {
  calls.push_back({Operation::prepareOtherAccountDecision, clock_.now(), {}, decision, account});
  co_await maybeHold(Operation::prepareOtherAccountDecision);
}

QCoro::Task<std::optional<std::string>> ScriptedAccountSyncCoordinator::remoteHead(AccountDatabaseActivation activation,
                                                                                   platform::CancellationToken) {
  calls.push_back({Operation::remoteHead, clock_.now(), {}, {}, activation.account});
  co_await maybeHold(Operation::remoteHead);
  if (!headFailures.empty()) {
    const auto failure = headFailures.front();
    headFailures.pop_front();
    std::rethrow_exception(failure);
  }
  // A copy: co_return of a member would move it out.
  const std::optional<std::string> head = remote;
  co_return head;
}

QCoro::Task<void> ScriptedAccountSyncCoordinator::retainLocalNotesAfterSession(platform::CancellationToken) {
  calls.push_back({Operation::retainLocalNotesAfterSession, clock_.now(), {}, {}, {}});
  co_await maybeHold(Operation::retainLocalNotesAfterSession);
  // The exchange empties the field, so a retirement that runs again after this failure succeeds.
  if (retirementFailure) std::rethrow_exception(std::exchange(retirementFailure, {}));
}

}  // namespace pallimer::testing
