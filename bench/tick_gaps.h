// The longest wait between two ticks of a 16 ms timer on the main thread since the last reset: how
// long the main thread was held at once (a frozen window), for benchmarks that run work beside it;
// and the longest gaps of operations run to their end beside those of as long again with nothing to do.
#pragma once

#include <algorithm>
#include <chrono>

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <benchmark/benchmark.h>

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

// Runs the event loop with nothing else to do for as long as `took`; the longest gap in the meantime.
inline double idleGap(TickGaps& ticks, TickGaps::Clock::duration took) {
  ticks.reset();
  QEventLoop loop;
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(took), &loop, &QEventLoop::quit);
  loop.exec();
  return ticks.longestMilliseconds();
}

// The longest tick gaps of the measured operations and of as long again idle after each.
struct OperationGaps {
  double operation = 0;
  double idle = 0;

  // Runs `run`, which returns once its operation is done, and records its longest gap.
  template <typename Operation>
  void measure(TickGaps& ticks, Operation run) {
    ticks.reset();
    const auto start = TickGaps::Clock::now();
    run();
    operation = std::max(operation, ticks.longestMilliseconds());
    idle = std::max(idle, idleGap(ticks, TickGaps::Clock::now() - start));
  }
  void report(benchmark::State& state) const {
    state.counters["gap_ms"] = operation;
    state.counters["idle_gap_ms"] = idle;
  }
};
