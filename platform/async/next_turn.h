#pragma once
// co_await NextTurn{}: resumes the coroutine on a later turn of its own thread's event loop, so a
// task started from inside a call never runs in the middle of that call.
#include <coroutine>

#include "platform/async/event_loop.h"

namespace platform {

struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const {
        EventLoop::current().post([waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace platform
