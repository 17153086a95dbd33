// The longest wait between two ticks of a 16 ms timer on the main thread since the last reset: how
// long the main thread was held at once (a frozen window), for benchmarks that run work beside it.
#pragma once

#include <algorithm>
#include <chrono>

#include <QObject>
#include <QTimer>

class TickGaps {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kTick = std::chrono::milliseconds(16);

  TickGaps() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTick);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void start() {
    reset();
    timer_.start();
  }
  void reset() {
    last_ = Clock::now();
    longest_ = {};
  }
  // The gap still open counts too: a tick that never came is the longest wait of all.
  double longestMilliseconds() const {
    const auto longest = std::max(longest_, Clock::now() - last_);
    return std::chrono::duration<double, std::milli>(longest).count();
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  Clock::duration longest_{};
};
