#pragma once
// A serial executor: one worker thread that runs jobs one at a time in the order they were
// queued, and hands each result (or exception) back to the event loop of the coroutine that
// awaits it. Objects whose state only the worker touches need no lock of their own.
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "platform/async/event_loop.h"

namespace platform {

class SerialExecutor {
public:
    explicit SerialExecutor(std::string name);
    // Runs the jobs already queued, then stops the worker.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // co_await executor.run(job): job runs on the worker; the awaiting coroutine resumes on its
    // own thread with job's result, or with the exception job threw.
    template <typename Job>
    auto run(Job job);

    // True on the worker thread; for assertions in code that must run there.
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    template <typename Result>
    class JobAwaiter;

    void enqueue(std::function<void()> job);
    void work();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

template <typename Result>
class SerialExecutor::JobAwaiter {
public:
    JobAwaiter(SerialExecutor &executor, std::function<Result()> job) : executor_(executor), job_(std::move(job)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        executor_.enqueue([this, waiter, home = EventLoop::current()] {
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
        });
    }

    Result await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<Result>) return std::move(*result_);
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    SerialExecutor &executor_;
    std::function<Result()> job_;
    std::optional<Stored> result_;
    std::exception_ptr error_;
};

template <typename Job>
auto SerialExecutor::run(Job job) {
    using Result = std::invoke_result_t<Job>;
    return JobAwaiter<Result>(*this, std::function<Result()>(std::move(job)));
}

} // namespace platform
