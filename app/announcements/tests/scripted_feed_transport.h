// A feed transport for tests that answers every fetch with the current body or error, and counts
// the fetches and how many of them ended. It answers on a later turn of the event loop, or, given a
// clock, after a delay on it, unless the fetch's token is cancelled first.
#pragma once

#include <chrono>

#include "app/announcements/announcement_error.h"
#include "app/announcements/announcement_feed_transport.h"
#include "platform/async/clock.h"
#include "platform/async/next_turn.h"

namespace pallimer::testing {

class ScriptedTransport final : public AnnouncementFeedTransport {
  struct EndCount {
    int& count;
    ~EndCount() { ++count; }
  };

 public:
  QCoro::Task<QByteArray> fetch(platform::CancellationToken token) override {
    ++fetches;
    const EndCount end{ended};
    if (clock) {
      QCoro::Task<void> waiting = platform::sleep(*clock, delay, std::move(token));
      co_await std::move(waiting);
    } else {
      co_await platform::NextTurn{};
    }
    if (fails) throw AnnouncementError::invalidContent();
    QByteArray answer = body;  // a copy: the task's promise moves from what it returns
    co_return answer;
  }

  QByteArray body;
  bool fails = false;
  int fetches = 0;
  int ended = 0;
  platform::Clock* clock = nullptr;
  std::chrono::milliseconds delay{0};
};

}  // namespace pallimer::testing
