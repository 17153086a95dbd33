#include <coroutine>

#include <QTimer>

#include "platform/async/clock.h"
#include "platform/async/event_loop.h"

namespace platform {
namespace {

// The callback may destroy its own timer (a resumed coroutine drops it), so the QTimer goes with
// deleteLater instead of under its own signal.
class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer(Clock::Duration delay, std::function<void()> fire) : timer_(new QTimer) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, std::move(fire));
        timer_->start(delay);
    }
    ~QtClockTimer() override {
        timer_->stop();
        timer_->disconnect();
        timer_->deleteLater();
    }

private:
    QTimer *timer_;
};

// State shared by the timer, the cancellation callback and the awaiting coroutine. Whichever of
// timer and cancellation comes first resumes the coroutine; both run on the awaiting thread.
struct SleepState {
    std::coroutine_handle<> waiter;
    bool resumed = false;
    bool cancelled = false;

    void resume(bool byCancellation) {
        if (resumed) return;
        resumed = true;
        cancelled = byCancellation;
        waiter.resume();
    }
};

class SleepAwaiter {
public:
    SleepAwaiter(Clock &clock, Clock::Duration delay, CancellationToken token)
        : clock_(clock), delay_(std::max(delay, Clock::Duration::zero())), token_(std::move(token)) {}

    bool await_ready() const noexcept { return token_.isCancelled(); }

    void await_suspend(std::coroutine_handle<> waiter) {
        state_->waiter = waiter;
        std::weak_ptr<SleepState> weak = state_;
        timer_ = clock_.startTimer(delay_, [weak] {
            if (auto state = weak.lock()) state->resume(false);
        });
        EventLoop home = EventLoop::current();
        // Registered last: it may fire at once, and then only posts, never resumes in place.
        onCancel_ = token_.onCancel([weak, home] {
            home.post([weak] {
                if (auto state = weak.lock()) state->resume(true);
            });
        });
    }

    void await_resume() {
        onCancel_ = {};
        timer_.reset();
        // Not resumed at all: await_ready saw the token cancelled before any wait began.
        if (!state_->resumed || state_->cancelled) throw CancelledError();
    }

private:
    Clock &clock_;
    Clock::Duration delay_;
    CancellationToken token_;
    std::shared_ptr<SleepState> state_ = std::make_shared<SleepState>();
    std::unique_ptr<ClockTimer> timer_;
    CancellationCallback onCancel_;
};

} // namespace

QCoro::Task<void> sleep(Clock &clock, Clock::Duration delay, CancellationToken token) {
    co_await SleepAwaiter(clock, delay, std::move(token));
}

Clock::TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

std::unique_ptr<ClockTimer> SteadyClock::startTimer(Duration delay, std::function<void()> fire) {
    return std::make_unique<QtClockTimer>(delay, std::move(fire));
}

} // namespace platform
