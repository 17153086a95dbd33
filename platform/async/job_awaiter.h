#pragma once
// The awaiter of a job that runs on another thread: dispatch hands the work to that thread, which
// runs the job and posts the resumption back to the event loop of the awaiting coroutine, where
// the job's result (or the exception it threw) is handed over. Shared by the serial executor and
// the utility pool. Until its resumption is posted the job holds the process's exit
// (WorkBeforeExit): a thread left running into the process's end would use what the end destroys,
// and its coroutine would never resume.
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

#include "platform/async/event_loop.h"
#include "platform/async/work_before_exit.h"

namespace platform {

// Holds the job itself, so a job may own what it works on (move-only captures are fine).
template <typename Job>
class JobAwaiter {
    using Result = std::invoke_result_t<Job &>;

public:
    using Dispatch = std::function<void(std::function<void()>)>;

    JobAwaiter(Dispatch dispatch, Job job) : dispatch_(std::move(dispatch)), job_(std::move(job)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        dispatch_([this, waiter, home = EventLoop::current(), running = WorkBeforeExit::hold()]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    job_();
                } else {
                    result_.emplace(job_());
                }
            } catch (...) {
                error_ = std::current_exception();
            }
            home.post([waiter] { waiter.resume(); });
            running.reset();
        });
    }

    Result await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<Result>) return std::move(*result_);
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    Dispatch dispatch_;
    Job job_;
    std::optional<Stored> result_;
    std::exception_ptr error_;
};

} // namespace platform
