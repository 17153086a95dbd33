// The question whether to retry a failed sign-in, as a one-shot awaitable: the sign-in waiting on
// it resumes exactly once, with the first answer given, whoever gives it. Main thread.
#pragma once

#include <coroutine>
#include <optional>
#include <utility>

namespace pallimer {

class SignInRetryQuestion {
 public:
  // The first answer resumes the waiting sign-in; later ones do nothing.
  void answer(bool continueSignIn) {
    if (answer_) return;
    answer_ = continueSignIn;
    if (waiter_) std::exchange(waiter_, nullptr).resume();
  }

  struct Awaiter {
    SignInRetryQuestion* question;
    bool await_ready() const noexcept { return question->answer_.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { question->waiter_ = waiter; }
    // True to continue the sign-in.
    bool await_resume() const noexcept { return *question->answer_; }
  };
  Awaiter operator co_await() & { return Awaiter{this}; }

 private:
  std::optional<bool> answer_;
  std::coroutine_handle<> waiter_;
};

}  // namespace pallimer
