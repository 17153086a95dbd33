/*
 * Tests the strict record parse and its companion check, which takes the same bytes but returns
 * only a verdict. The helpers turn a byte vector into the pointer and length both calls take.
 * Accepted records are compared field by field, malformed ones must give SQLITE_CORRUPT with no
 * fields, and a sweep over short byte strings holds the two functions to the same answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/record_parse_strict.h"
#include "sqlite3.h"

namespace {

using Bytes = std::vector<uint8_t>;

int parse(const Bytes& record, VaskmereParsedRecord* parsed) {
  // An empty vector's data() may or may not be null, so null is passed outright to make the empty
  // case the same everywhere.
  return vaskmereParseRecordStrict(record.empty() ? nullptr : record.data(), static_cast<int>(record.size()), parsed);
}

int check(const Bytes& record) {
  return vaskmereCheckRecordStrict(record.empty() ? nullptr : record.data(), static_cast<int>(record.size()));
}

TEST(RecordParseStrictTest, ParsesFieldsAndOffsets) {
  VaskmereParsedRecord parsed;
  // NULL, integer 300, text "ab", the integer 1, a 1-byte blob
  const Bytes record = {0x06, 0x00, 0x02, 0x11, 0x09, 0x0E, 0x01, 0x2C, 'a', 'b', 0xFF};
  ASSERT_EQ(parse(record, &parsed), SQLITE_OK);
  ASSERT_EQ(parsed.nField, 5);
  const uint32_t types[] = {0, 2, 17, 9, 14};
  // Content starts after the six header bytes. NULL takes nothing, the integer two bytes (6 to 8),
  // the text (17 - 13) / 2 = 2 (8 to 10), the constant 1 nothing, and the blob (14 - 12) / 2 = 1,
  // ending at 11.
  const uint32_t offsets[] = {6, 6, 8, 10, 10};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(parsed.aSerialType[i], types[i]) << i;
    EXPECT_EQ(parsed.aOffset[i], offsets[i]) << i;
  }
  ASSERT_EQ(parse({0x01}, &parsed), SQLITE_OK);
  EXPECT_EQ(parsed.nField, 0);
  EXPECT_EQ(check(record), SQLITE_OK);
  EXPECT_EQ(check({0x01}), SQLITE_OK);
}

TEST(RecordParseStrictTest, RefusesMalformedRecords) {
  Bytes tooMany = {0x8F, 0x53};  // header size 2003: its two bytes and 2001 one-byte serial types
  tooMany.insert(tooMany.end(), 2001, 0x00);
  // 0x8F 0x52 is 15 * 128 + 82 = 2002: two bytes of size and 2000 serial types, the largest count
  // accepted.
  Bytes atLimit = {0x8F, 0x52};
  atLimit.insert(atLimit.end(), 2000, 0x00);
  struct Case {
    const char* name;
    Bytes record;
  };
  // Each row breaks one rule. For instance 0x13 is text of (19 - 13) / 2 = 3 bytes with one
  // present, and 0x88 0x80 0x80 0x80 0x00 decodes to 8 << 28 = 0x80000000, one above the limit.
  const Case cases[] = {
      {"empty", {}},
      {"trailing byte", {0x01, 0x00}},
      {"header size past the end", {0x03, 0x00}},
      {"header size smaller than its varint", {0x00}},
      {"header-size varint past the end", {0x81}},
      {"serial type past the header", {0x02, 0x81, 0x00}},
      {"serial type 10", {0x02, 0x0A}},
      {"serial type 11", {0x02, 0x0B}},
      {"serial type above 0x7FFFFFFF", {0x06, 0x88, 0x80, 0x80, 0x80, 0x00}},
      {"content past the end", {0x02, 0x06, 0x00, 0x00}},
      {"text past the end", {0x02, 0x13, 'a'}},
      {"2001 fields", tooMany},
  };
  VaskmereParsedRecord parsed;
  for (const Case& c : cases) {
    // A stale count is planted so that the zero below can only come from the refusing parse
    // itself.
    parsed.nField = 7;
    EXPECT_EQ(parse(c.record, &parsed), SQLITE_CORRUPT) << c.name;
    EXPECT_EQ(parsed.nField, 0) << c.name;
    EXPECT_EQ(check(c.record), SQLITE_CORRUPT) << c.name;
  }
  EXPECT_EQ(vaskmereParseRecordStrict(nullptr, 5, &parsed), SQLITE_CORRUPT);
  EXPECT_EQ(vaskmereCheckRecordStrict(nullptr, 5), SQLITE_CORRUPT);
  ASSERT_EQ(parse(atLimit, &parsed), SQLITE_OK);
  EXPECT_EQ(parsed.nField, 2000);
  EXPECT_EQ(check(atLimit), SQLITE_OK);
}

// The check gives the parse's verdict on every short byte string: all of one and two bytes, and
// three to five bytes over the values that matter to a header (sizes, serial types around the
// reserved ones, the varint's high bit) and to a body.
TEST(RecordParseStrictTest, CheckAgreesWithTheParse) {
  const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x7F, 0x80, 0x81, 0xFF};
  VaskmereParsedRecord parsed;
  const auto agree = [&](const Bytes& record) {
    EXPECT_EQ(check(record), parse(record, &parsed)) << testing::PrintToString(record);
  };
  for (int a = 0; a < 256; a++) {
    agree({static_cast<uint8_t>(a)});
    for (int b = 0; b < 256; b++) agree({static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
  }
  for (uint8_t a : interesting) {
    for (uint8_t b : interesting) {
      for (uint8_t c : interesting) {
        agree({a, b, c});
        for (uint8_t d : interesting) {
          agree({a, b, c, d});
          // With 22 values, five positions give 22^5 = 5153632 records, so adding a value to the
          // list lengthens the test steeply.
          for (uint8_t e : interesting) agree({a, b, c, d, e});
        }
      }
    }
  }
}

}  // namespace
