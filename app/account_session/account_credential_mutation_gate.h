// The session's first-come, first-served lock around sequences of credential-store writes. A
// waiting acquire() ignores cancellation and keeps its turn; release() hands the gate straight to
// the oldest waiter (nobody can take it in between) and posts that waiter's resumption, so the
// releaser runs on to its next co_await first. Not re-entrant; every acquire() that returned is
// released exactly once. Main thread only.
#pragma once

#include <coroutine>
#include <deque>

namespace pallimer {

class AccountCredentialMutationGate {
 public:
  struct Acquisition {
    AccountCredentialMutationGate* gate;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiter) const { gate->waiters_.push_back(waiter); }
    void await_resume() const noexcept {}
  };

  // co_await gate.acquire(): owns the gate on return.
  Acquisition acquire() { return Acquisition{this}; }
  void release();

  bool isHeld() const { return held_; }

 private:
  bool held_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace pallimer
