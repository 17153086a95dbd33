#pragma once
// A clock that stands still until the test moves it. Timers fire inside advance(), in the order
// they fall due, with now() set to each one's due time. Use it from one thread.
#include <cstdint>
#include <map>
#include <memory>

#include "platform/async/clock.h"

namespace platform::testing {

class FakeClock final : public Clock {
public:
    TimePoint now() const override { return table_->now; }
    std::unique_ptr<ClockTimer> startTimer(Duration delay, std::function<void()> fire) override;

    // Moves time forward by step, firing every timer that falls due on the way.
    void advance(Duration step);
    // Timers started and neither fired nor dropped.
    std::size_t pendingTimers() const { return table_->timers.size(); }

    struct Table {
        TimePoint now{};
        std::uint64_t nextId = 0;
        // Keyed by due time, then by start order, so equal due times fire first-started first.
        std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> timers;
    };

private:
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

} // namespace platform::testing
