// A Clock that passes everything to another clock and counts the timers started through it, so a
// test sees the timers of the one object it was handed to.
#pragma once

#include <cstddef>

#include "platform/async/clock.h"

namespace pallimer::testing {

class CountingClock final : public platform::Clock {
 public:
  explicit CountingClock(platform::Clock& inner) : inner_(inner) {}
  TimePoint now() const override { return inner_.now(); }
  std::unique_ptr<platform::ClockTimer> startTimer(Duration delay, std::function<void()> fire) override {
    ++started;
    return inner_.startTimer(delay, std::move(fire));
  }
  std::size_t started = 0;

 private:
  platform::Clock& inner_;
};

}  // namespace pallimer::testing
