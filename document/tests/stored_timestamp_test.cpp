/*
 * Pins which text forms parseTimestamp accepts and the UTC instant each one gives. A single table
 * pairs every text with the expected time, or with nullopt where the text must be refused.
 */
#include <gtest/gtest.h>

#include "document/stored_timestamp.h"

namespace document {
namespace {

using namespace std::chrono;

TEST(StoredTimestamp, ReadsTheFourFormsAndNothingElse) {
  // Most accepted rows describe this instant, so zone arithmetic shows directly: 09:08:09 at
  // +02:00 and 06:38:09 at -00:30 are both 07:08:09 UTC.
  const StoredTime base = StoredTime(sys_days(2024y / May / 6) + 7h + 8min + 9s);
  struct Case {
    const char* text;
    std::optional<StoredTime> time;
  };
  // The T form takes a zone but no fraction, and the form with a space takes a zone only after a
  // fraction. Fractions have one to nine digits and are cut, not rounded, to microseconds:
  // .123456789 gives 123456.
  const Case cases[] = {
      // internet date-time
      {"2024-05-06T07:08:09Z", base},
      {"2024-05-06T09:08:09+02:00", base},
      {"2024-05-06T07:08:09.5Z", std::nullopt},
      // fraction and zone
      {"2024-05-06 09:08:09.123456+02:00", base + 123456us},
      {"2024-05-06 07:08:09.123456Z", base + 123456us},
      {"2024-05-06 06:38:09.000001-00:30", base + 1us},
      {"2024-05-06 07:08:09.123456789Z", base + 123456us},
      // fraction, no zone: UTC
      {"2024-05-06 07:08:09.123", base + 123ms},
      {"2024-05-06 07:08:09.5", base + 500ms},
      // plain: UTC
      {"2024-05-06 07:08:09", base},
      {"2024-02-29 00:00:00", StoredTime(sys_days(2024y / February / 29))},
      // refused
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-05-06", std::nullopt},
      {"2024-05-06 07:08", std::nullopt},
      {"2024-05-06 07:08:09Z", std::nullopt},
      {"2024-05-06 07:08:09.", std::nullopt},
      {"2024-05-06 07:08:09.Z", std::nullopt},
      {"2024-05-06 07:08:09.1234567890", std::nullopt},
      {"2024-05-06 07:08:09.123+0200", std::nullopt},
      {"2024-05-06 07:08:09.123 ", std::nullopt},
      {"2024-05-06T07:08:09", std::nullopt},
      {"2024-05-06_07:08:09", std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt},
      {"2024-05-06 24:00:00", std::nullopt},
      {"2024-05-06 07:08:60.000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTimestamp(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace document
