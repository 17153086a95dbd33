#pragma once
// An unbounded channel with one sending and one receiving end, both move-only: what a publisher
// hands each of its observers. send() never waits and never drops a value while the receiver
// lives; the receiver reads in order with co_await next(token). next() gives nothing once the
// sender is gone and the buffer is empty, and fails with CancelledError when its token is
// cancelled first. Dropping the receiver runs the callback given to makeChannel, on the dropping
// thread, so that the publisher can forget the sender. Either end may live on any thread; a waiting
// next() resumes on the event loop of the coroutine that awaits it.
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <QCoro/QCoroTask>

#include "platform/async/cancellation.h"
#include "platform/async/event_loop.h"

namespace platform {

namespace channel_detail {

template <typename T>
struct State {
    std::mutex mutex;
    std::deque<T> buffer;
    bool senderGone = false;
    bool receiverGone = false;
    std::coroutine_handle<> waiter;
    std::optional<EventLoop> waiterLoop;

    // Called with mutex held: hands the waiting next() back to its loop, once.
    void wakeLocked() {
        if (!waiter) return;
        waiterLoop->post([handle = std::exchange(waiter, nullptr)] { handle.resume(); });
        waiterLoop.reset();
    }
    bool readyLocked(const CancellationToken &token) const {
        return !buffer.empty() || senderGone || token.isCancelled();
    }
};

} // namespace channel_detail

template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> makeChannel(std::function<void()> onReceiverDropped);

template <typename T>
class ChannelSender {
public:
    ChannelSender() = default;
    ChannelSender(ChannelSender &&) noexcept = default;
    ChannelSender &operator=(ChannelSender &&other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~ChannelSender() { close(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (state_->receiverGone) return false;
        state_->buffer.push_back(std::move(value));
        state_->wakeLocked();
        return true;
    }

private:
    template <typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> makeChannel(std::function<void()>);
    explicit ChannelSender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->senderGone = true;
        state_->wakeLocked();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    ChannelReceiver(ChannelReceiver &&) noexcept = default;
    ChannelReceiver &operator=(ChannelReceiver &&other) noexcept {
        drop();
        state_ = std::move(other.state_);
        onDropped_ = std::move(other.onDropped_);
        return *this;
    }
    ~ChannelReceiver() { drop(); }

    // The next value in order; nothing once the sender is gone and every value was read.
    // Awaited by one coroutine at a time.
    QCoro::Task<std::optional<T>> next(CancellationToken token = {}) {
        auto state = state_;
        // Named, and awaited through a plain pointer: GCC 12 destroys the temporaries of a co_await
        // expression twice.
        Wait wait(state.get(), std::move(token));
        co_await wait;
        std::lock_guard lock(state->mutex);
        if (!state->buffer.empty()) {
            T value = std::move(state->buffer.front());
            state->buffer.pop_front();
            co_return std::optional<T>(std::move(value));
        }
        if (state->senderGone) co_return std::nullopt;
        throw CancelledError();
    }

private:
    template <typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> makeChannel(std::function<void()>);
    ChannelReceiver(std::shared_ptr<channel_detail::State<T>> state, std::function<void()> onDropped)
        : state_(std::move(state)), onDropped_(std::move(onDropped)) {}

    // Suspends until a value, the sender's end or the token's cancellation arrives.
    class Wait {
    public:
        Wait(channel_detail::State<T> *state, CancellationToken token) : state_(state), token_(std::move(token)) {}
        Wait(const Wait &) = delete;
        Wait &operator=(const Wait &) = delete;

        struct Awaiter {
            Wait *wait;
            bool await_ready() const { return wait->ready(); }
            bool await_suspend(std::coroutine_handle<> handle) const { return wait->suspend(handle); }
            void await_resume() const { wait->onCancel_ = {}; }
        };
        Awaiter operator co_await() & { return Awaiter{this}; }

    private:
        bool ready() {
            std::lock_guard lock(state_->mutex);
            return state_->readyLocked(token_);
        }
        bool suspend(std::coroutine_handle<> handle) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->readyLocked(token_)) return false;
                state_->waiter = handle;
                state_->waiterLoop = EventLoop::current();
            }
            // Registered outside the lock: it may run at once on this thread.
            onCancel_ = token_.onCancel([s = state_] {
                std::lock_guard lock(s->mutex);
                s->wakeLocked();
            });
            return true;
        }

        channel_detail::State<T> *state_;
        CancellationToken token_;
        CancellationCallback onCancel_;
    };

    void drop() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiverGone = true;
            state_->buffer.clear();
        }
        state_.reset();
        if (onDropped_) std::exchange(onDropped_, nullptr)();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
    std::function<void()> onDropped_;
};

// A new channel; onReceiverDropped (may be empty) runs once when the receiving end is destroyed.
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> makeChannel(std::function<void()> onReceiverDropped) {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state, std::move(onReceiverDropped))};
}

} // namespace platform
