#include <QTimer>

#include "platform/async/clock.h"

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

} // namespace

Clock::TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

std::unique_ptr<ClockTimer> SteadyClock::startTimer(Duration delay, std::function<void()> fire) {
    return std::make_unique<QtClockTimer>(delay, std::move(fire));
}

} // namespace platform
