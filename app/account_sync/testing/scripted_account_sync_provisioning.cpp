/*
 * Plays the provisioning service for tests without any network. Each of the three calls builds a
 * Call and passes it to answer(), which records it, yields once, and then throws the oldest
 * failure queued for that operation. Only when nothing was thrown does the caller read its
 * scripted result, so a test can still change that result while the call is waiting. The session
 * and the cancellation token are ignored.
 */
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"

#include "platform/async/next_turn.h"

namespace pallimer::testing {

QCoro::Task<void> ScriptedAccountSyncProvisioning::answer(Call call) {
  // Copied first because the next line moves the call, and its operation with it, into the record.
  const std::string operation = call.operation;
  calls.push_back(std::move(call));
  co_await platform::NextTurn{};
  auto& queued = failures_[operation];
  if (queued.empty()) co_return;
  const std::exception_ptr failure = queued.front();
  // Taken off the queue before the throw, so one scripted failure fails one call and a retry gets
  // the next failure or succeeds.
  queued.erase(queued.begin());
  std::rethrow_exception(failure);
}

void ScriptedAccountSyncProvisioning::failNext(const std::string& operation, std::exception_ptr failure) {
  failures_[operation].push_back(std::move(failure));
}

std::vector<std::string> ScriptedAccountSyncProvisioning::operations() const {
  std::vector<std::string> operations;
  for (const Call& call : calls) operations.push_back(call.operation);
  return operations;
}

QCoro::Task<RemoteStatus> ScriptedAccountSyncProvisioning::status(APISession, AccountKey account,
                                                                  platform::CancellationToken) {
  Call call{"status", account, std::nullopt, {}, std::nullopt};
  co_await answer(std::move(call));
  // With statuses A and B queued, successive calls answer A, B, B. A call failed by answer() never
  // gets here and uses up no status. The deque must hold at least one status, as front() needs
  // one.
  RemoteStatus answered = statuses.front();
  if (statuses.size() > 1) statuses.pop_front();
  co_return answered;
}

QCoro::Task<BootstrapReservation> ScriptedAccountSyncProvisioning::reserveBootstrap(APISession, AccountKey account,
                                                                                    BootstrapSource source,
                                                                                    std::string intendedCommit,
                                                                                    platform::CancellationToken) {
  Call call{"reserveBootstrap", account, source, intendedCommit, std::nullopt};
  co_await answer(std::move(call));
  co_return reservation;
}

QCoro::Task<RemoteStatus> ScriptedAccountSyncProvisioning::completeBootstrap(APISession, AccountKey account,
                                                                             BootstrapReservation granted,
                                                                             std::string intendedCommit,
                                                                             platform::CancellationToken) {
  Call call{"completeBootstrap", account, std::nullopt, intendedCommit, granted.id};
  co_await answer(std::move(call));
  co_return completion;
}

}  // namespace pallimer::testing
