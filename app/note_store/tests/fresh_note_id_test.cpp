// New note ids rise in the order they are made, as bytes and as the upper-case text the timeline
// compares, also many within one millisecond, and each is a version-7 UUID of the current time.
#include <gtest/gtest.h>

#include <chrono>

#include "app/note_store/fresh_note_id.h"

namespace pallimer {
namespace {

std::uint64_t millisecondsOf(const document::Uuid& id) {
  std::uint64_t milliseconds = 0;
  for (int i = 0; i < 6; ++i) milliseconds = (milliseconds << 8) | id.bytes()[i];
  return milliseconds;
}

std::uint64_t nowInMilliseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

TEST(FreshNoteID, IdsRiseInTheOrderTheyAreMadeAndCarryTheirTime) {
  constexpr int kIds = 10'000;  // more than 4096, the count one millisecond holds
  const std::uint64_t before = nowInMilliseconds();
  document::Uuid previous = freshNoteID();
  for (int i = 1; i < kIds; ++i) {
    const document::Uuid id = freshNoteID();
    ASSERT_GT(id, previous) << i;
    ASSERT_GT(id.upperText(), previous.upperText()) << i;
    EXPECT_EQ(id.bytes()[6] >> 4, 7) << i;
    EXPECT_EQ(id.bytes()[8] >> 6, 2) << i;
    previous = id;
  }
  EXPECT_GE(millisecondsOf(previous), before);
  // An id runs ahead of the clock only by the ids made within its millisecond beyond 4096.
  EXPECT_LE(millisecondsOf(previous), nowInMilliseconds() + kIds / 4096);
}

}  // namespace
}  // namespace pallimer
