// The --date texts vask_commit accepts: both forms, offsets converted to UTC, fractions ignored,
// and the texts it refuses, among them days the calendar does not have and year 0.
#include <gtest/gtest.h>

#include <cstdint>

#include "vc/commit_date.h"

namespace {

// Checks the return code of vaskmereParseCommitDate, 0 for an accepted text and 1 for a refused
// one, together with the seconds it writes. Expected values are built from this UTC midnight plus
// or minus whole days, hours and minutes, so each can be worked out by hand. Both tables start the
// output at 42, which shows whether the parser wrote to it.
constexpr int64_t kJan1st2024 = 1704067200;  // 2024-01-01 00:00:00 UTC

TEST(CommitDate, AcceptedFormsGiveSecondsInUtc) {
  // An offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00, and 12:00 at -05:30 is 17:30.
  // February 29 lies 31 + 28 = 59 days after January 1.
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"2024-01-01", kJan1st2024},
      {"2024-01-01T00:00:00", kJan1st2024},
      {"2024-01-01T12:00:00Z", kJan1st2024 + 12 * 3600},
      {"2024-01-01T12:00:00+02:00", kJan1st2024 + 10 * 3600},
      {"2024-01-01T12:00:00-05:30", kJan1st2024 + 17 * 3600 + 30 * 60},
      {"2024-01-01T00:30:00+01:00", kJan1st2024 - 30 * 60},
      {"2024-01-01T12:00:00.123Z", kJan1st2024 + 12 * 3600},
      {"2024-01-01T12:00:00,9", kJan1st2024 + 12 * 3600},
      {"2024-01-01T12:00:00.5+02:00", kJan1st2024 + 10 * 3600},
      {"2024-02-29", kJan1st2024 + 59 * 86400},
      {"2024-12-31T23:59:59", kJan1st2024 + 366 * 86400 - 1},
      {"1970-01-01", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"0001-01-01", -62135596800},
      {"9999-12-31T23:59:59+23:59", 253402300799 - 23 * 3600 - 59 * 60},
  };
  for (const auto& c : cases) {
    // No row expects 42, so a parser that returned 0 without writing would fail here.
    int64_t seconds = 42;
    EXPECT_EQ(vaskmereParseCommitDate(c.text, &seconds), 0) << c.text;
    EXPECT_EQ(seconds, c.seconds) << c.text;
  }
}

TEST(CommitDate, RefusedTexts) {
  const char* cases[] = {
      "2024-02-30",                  // not in the calendar
      "2023-02-29",                  // not a leap year
      "2100-02-29",                  // a century that is not a leap year
      "2024-04-31",
      "0000-01-01",                  // year 0
      "2024-00-10", "2024-13-01", "2024-01-00", "2024-01-32",
      "2024-1-01", "24-01-01", "2024/01/01", " 2024-01-01", "2024-01-01 ",
      "2024-01-01T", "2024-01-01 12:00:00", "2024-01-01T12:00", "2024-01-01T1:00:00",
      "2024-01-01T24:00:00", "2024-01-01T12:60:00", "2024-01-01T12:00:60",
      "2024-01-01T12:00:00.", "2024-01-01T12:00:00.Z", "2024-01-01T12:00:00z",
      "2024-01-01T12:00:00+2:00", "2024-01-01T12:00:00+0200", "2024-01-01T12:00:00+24:00",
      "2024-01-01T12:00:00+02:60", "2024-01-01T12:00:00Z+02:00", "2024-01-01T12:00:00ZZ",
      "2024-01-01Z", "", "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-01-01",
  };
  for (const char* text : cases) {
    int64_t seconds = 42;
    EXPECT_EQ(vaskmereParseCommitDate(text, &seconds), 1) << text;
    // A refused text must leave the caller's value untouched, so 42 has to survive.
    EXPECT_EQ(seconds, 42) << text;
  }
  int64_t seconds = 0;
  // A null text gets the same refusal code as a malformed one.
  EXPECT_EQ(vaskmereParseCommitDate(nullptr, &seconds), 1);
}

}  // namespace
