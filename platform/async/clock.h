#pragma once
// The monotonic clock and timers that every waiting piece of the application gets injected, so
// tests drive time by hand (platform/testing/fake_clock.h) and production uses SteadyClock.
#include <chrono>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include "platform/async/cancellation.h"

namespace platform {

// A started timer; destroying it before it fires cancels it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Calls fire once, on the calling thread's event loop, when delay has passed.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer> startTimer(Duration delay, std::function<void()> fire) = 0;
};

// Waits for delay on clock (a negative delay as zero). Fails with CancelledError as soon as the
// token is cancelled, without waiting for the timer; the awaiting coroutine resumes on its own thread.
QCoro::Task<void> sleep(Clock &clock, Clock::Duration delay, CancellationToken token = {});

// Real time on the monotonic system clock, with QTimer timers.
class SteadyClock final : public Clock {
public:
    TimePoint now() const override;
    std::unique_ptr<ClockTimer> startTimer(Duration delay, std::function<void()> fire) override;
};

} // namespace platform
