#pragma once
// A started coroutine that many coroutines can await: a QCoro task has room for one awaiter only,
// while an opening database, an initial load or the last job of a chain is awaited by every later
// job. Copies share one result. Awaiting a finished task returns at once; the awaiters of a running
// one resume, in the order they came, on the thread that finishes it (the main thread here).
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

namespace platform {

template <typename T = void>
class SharedTask {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        bool done = false;
        std::optional<Stored> result;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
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
        void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
        auto await_resume() const {
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>) return *state->result;
        }
    };
    // Awaiting an empty handle is a programming error; so is awaiting a temporary SharedTask.
    Awaiter operator co_await() const & { return Awaiter{state_.get()}; }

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
        for (auto waiter : waiters) waiter.resume();
    }

    std::shared_ptr<State> state_;
};

} // namespace platform
