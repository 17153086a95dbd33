// An AccountSyncActivating for sync controller tests. It records every call with the time of the
// controller's clock and the session it got, answers from a script (success by default), can hold
// the next call of one kind until release(), and after a successful activation records the
// remote's head in the registry as the coordinator does. Main thread only.
#pragma once

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account_state/account_registry.h"
#include "app/sync_scheduling/account_sync_activating.h"
#include "platform/async/clock.h"

namespace pallimer::testing {

class ScriptedAccountSyncCoordinator final : public AccountSyncActivating {
 public:
  enum class Operation { activate, prepareOtherAccountDecision, remoteHead, retainLocalNotesAfterSession };
  struct Call {
    Operation operation;
    platform::Clock::TimePoint at;
    std::optional<APISession> session;               // activate
    std::optional<OtherAccountNotesDecision> decision;  // prepareOtherAccountDecision
    std::optional<AccountKey> account;               // prepareOtherAccountDecision, remoteHead
  };

  ScriptedAccountSyncCoordinator(platform::Clock& clock, std::shared_ptr<AccountRegistry> registry,
                                 std::string environment);

  QCoro::Task<AccountDatabaseActivation> activate(APISession session, platform::CancellationToken token) override;
  QCoro::Task<void> prepareOtherAccountDecision(OtherAccountNotesDecision decision, AccountKey account,
                                                platform::CancellationToken token) override;
  QCoro::Task<std::optional<std::string>> remoteHead(AccountDatabaseActivation activation,
                                                     platform::CancellationToken token) override;
  QCoro::Task<void> retainLocalNotesAfterSession(platform::CancellationToken token) override;

  // The next activations fail with these errors, in order.
  std::deque<std::exception_ptr> activationFailures;
  // The next head reads fail with these errors, in order.
  std::deque<std::exception_ptr> headFailures;
  // The next retirement fails with this error.
  std::exception_ptr retirementFailure;
  // The remote branch's head; recorded in the registry by every successful activation.
  std::optional<std::string> remote = std::string("aaaa1111");
  // Runs inside each successful activation, after the registry write.
  std::function<void()> duringActivation;

  // The next call of this operation waits until release().
  void holdNext(Operation operation) { holdNext_ = operation; }
  bool isHolding() const { return static_cast<bool>(held_); }
  void release();

  std::vector<Call> calls;
  int count(Operation operation) const;
  // The calls of one operation, in order.
  std::vector<Call> callsOf(Operation operation) const;

 private:
  struct Hold {
    ScriptedAccountSyncCoordinator* owner;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { owner->held_ = handle; }
    void await_resume() const noexcept {}
  };
  QCoro::Task<void> maybeHold(Operation operation);

  platform::Clock& clock_;
  std::shared_ptr<AccountRegistry> registry_;
  std::string environment_;
  std::optional<Operation> holdNext_;
  std::coroutine_handle<> held_;
};

}  // namespace pallimer::testing
