/*
 * Keeps the time and the pending callbacks in a shared table. startTimer files a callback under
 * its due time and returns a FakeTimer whose destruction withdraws it; the handle's weak pointer
 * lets it outlive the clock.
 */
#include "platform/testing/fake_clock.h"

namespace platform::testing {
namespace {

class FakeTimer final : public ClockTimer {
public:
    FakeTimer(std::weak_ptr<FakeClock::Table> table, std::pair<Clock::TimePoint, std::uint64_t> key)
        : table_(std::move(table)), key_(key) {}
    ~FakeTimer() override {
        // Erasing after the timer has fired does nothing: advance has already taken the entry out,
        // and ids are not reused.
        if (auto table = table_.lock()) table->timers.erase(key_);
    }

private:
    std::weak_ptr<FakeClock::Table> table_;
    std::pair<Clock::TimePoint, std::uint64_t> key_;
};

} // namespace

std::unique_ptr<ClockTimer> FakeClock::startTimer(Duration delay, std::function<void()> fire) {
    // A negative delay counts as zero, so now() never runs backwards when the timer fires.
    const auto key = std::make_pair(table_->now + std::max(delay, Duration::zero()), table_->nextId++);
    table_->timers.emplace(key, std::move(fire));
    return std::make_unique<FakeTimer>(table_, key);
}

void FakeClock::advance(Duration step) {
    const TimePoint end = table_->now + step;
    // A firing timer may start or drop others, so take one due timer at a time.
    while (!table_->timers.empty() && table_->timers.begin()->first.first <= end) {
        // Taken out before the call, so the callback may destroy its own handle. In advance(10)
        // from 0, a timer due at 4 that starts another with delay 3 sees both fire, at 4 and 7.
        auto due = table_->timers.extract(table_->timers.begin());
        table_->now = due.key().first;
        due.mapped()();
    }
    table_->now = end;
}

} // namespace platform::testing
