#pragma once
// A started coroutine that many coroutines can await: a QCoro task has room for one awaiter only,
// while an opening database, an initial load or the last job of a chain is awaited by every later
// job. Copies share one result. Awaiting a finished task returns at once; the awaiters of a running
// one resume, in the order they came, on the thread that finishes it (the main thread here).
// waitFor(token) is the wait of one awaiter that its own cancellation cuts short, while the task
// runs on for the others.
#include <algorithm>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

#include "platform/async/cancellation.h"
#include "platform/async/event_loop.h"

namespace platform {

template <typename T = void>
class SharedTask {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct Waiter {
        std::coroutine_handle<> handle;
        bool cancelled = false;
    };

    struct State {
        bool done = false;
        std::optional<Stored> result;
        std::exception_ptr error;
        std::vector<std::shared_ptr<Waiter>> waiters;

        auto outcome() const {
            if (error) std::rethrow_exception(error);
            if constexpr (!std::is_void_v<T>) return *result;
        }
    };

public:
    SharedTask() = default;

    // Starts task at once (QCoro tasks run eagerly) and keeps its outcome for every awaiter.
    static SharedTask start(QCoro::Task<T> task) {
        SharedTask shared;
        shared.state_ = std::make_shared<State>();
        drive(shared.state_, std::move(task));
        return shared;
    }

    bool isValid() const { return state_ != nullptr; }
    bool isDone() const { return state_ && state_->done; }

    // Holds a plain pointer: the awaited SharedTask keeps the state, and GCC 12 destroys the
    // temporaries of a co_await expression twice, which an owning awaiter would not survive.
    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> waiter) {
            state->waiters.push_back(std::make_shared<Waiter>(Waiter{waiter}));
        }
        auto await_resume() const { return state->outcome(); }
    };
    // Awaiting an empty handle is a programming error; so is awaiting a temporary SharedTask.
    Awaiter operator co_await() const & { return Awaiter{state_.get()}; }

    // Ends with the task's outcome, or with CancelledError as soon as token is cancelled while the
    // task runs (a finished task answers whatever the token); the cancelled wait leaves the queue
    // and the task goes on. Keep it as a named value and co_await
    // that, on the thread that finishes the task; it owns the registration, its awaiter only points
    // to it.
    class CancellableWait {
    public:
        CancellableWait(std::shared_ptr<State> state, CancellationToken token)
            : state_(std::move(state)), token_(std::move(token)) {}
        CancellableWait(const CancellableWait &) = delete;
        CancellableWait &operator=(const CancellableWait &) = delete;

        struct Awaiter {
            CancellableWait *wait;
            bool await_ready() const noexcept { return wait->state_->done || wait->token_.isCancelled(); }
            void await_suspend(std::coroutine_handle<> handle) const { wait->suspend(handle); }
            auto await_resume() const { return wait->resume(); }
        };
        Awaiter operator co_await() & { return Awaiter{this}; }

    private:
        void suspend(std::coroutine_handle<> handle) {
            waiter_ = std::make_shared<Waiter>(Waiter{handle});
            state_->waiters.push_back(waiter_);
            // The callback may run on any thread, at once too: it only posts to this one.
            onCancel_ = token_.onCancel([state = state_, waiter = waiter_, home = EventLoop::current()] {
                home.post([state, waiter] {
                    auto &waiters = state->waiters;
                    const auto queued = std::find(waiters.begin(), waiters.end(), waiter);
                    if (queued == waiters.end()) return;  // the task finished first
                    waiters.erase(queued);
                    waiter->cancelled = true;
                    waiter->handle.resume();
                });
            });
        }
        auto resume() {
            onCancel_ = {};
            if (!state_->done || (waiter_ && waiter_->cancelled)) throw CancelledError();
            return state_->outcome();
        }

        std::shared_ptr<State> state_;
        CancellationToken token_;
        std::shared_ptr<Waiter> waiter_;
        CancellationCallback onCancel_;
    };
    CancellableWait waitFor(CancellationToken token) const { return CancellableWait(state_, std::move(token)); }

private:
    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->result.emplace();
            } else {
                state->result.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        // A resumed waiter may queue new waiters or drop its handle; this frame keeps the state.
        auto waiters = std::exchange(state->waiters, {});
        for (const auto &waiter : waiters) waiter->handle.resume();
    }

    std::shared_ptr<State> state_;
};

} // namespace platform
