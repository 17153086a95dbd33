// New note ids rise in the order they are made, as bytes and as the upper-case text the timeline
// compares, also many within one millisecond and when the clock steps back, and each is a version-7
// UUID of the time it was made at.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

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
  constexpr std::uint64_t kNow = 1'750'000'000'000;
  constexpr int kIds = 10'000;  // more than 4096, the count one millisecond holds
  // The clock stands for every id, then steps back a second, then moves on past the ids.
  std::vector<std::uint64_t> clock(kIds, kNow);
  clock.push_back(kNow - 1000);
  clock.push_back(kNow + 5);

  NoteIDSequence sequence;
  std::vector<document::Uuid> ids;
  for (const std::uint64_t milliseconds : clock) ids.push_back(sequence.next(milliseconds));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i].bytes()[6] >> 4, 7) << i;
    EXPECT_EQ(ids[i].bytes()[8] >> 6, 2) << i;
    if (i == 0) continue;
    ASSERT_GT(ids[i], ids[i - 1]) << i;
    ASSERT_GT(ids[i].upperText(), ids[i - 1].upperText()) << i;
  }
  EXPECT_EQ(millisecondsOf(ids.front()), kNow);
  // An id runs ahead of the clock only by the ids made within its millisecond beyond 4096.
  EXPECT_EQ(millisecondsOf(ids[kIds - 1]), kNow + (kIds - 1) / 4096);
  EXPECT_EQ(millisecondsOf(ids[kIds]), kNow + (kIds - 1) / 4096);
  EXPECT_EQ(millisecondsOf(ids.back()), kNow + 5);
}

TEST(FreshNoteID, ANewNoteTakesTheTimeOfTheSystemClock) {
  const std::uint64_t before = nowInMilliseconds();
  const document::Uuid id = freshNoteID();
  EXPECT_EQ(id.bytes()[6] >> 4, 7);
  EXPECT_GE(millisecondsOf(id), before);
  EXPECT_LE(millisecondsOf(id), nowInMilliseconds());
}

}  // namespace
}  // namespace pallimer
