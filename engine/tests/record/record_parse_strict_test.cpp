#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/record_parse_strict.h"
#include "sqlite3.h"

namespace {

using Bytes = std::vector<uint8_t>;

int parse(const Bytes& record, VaskmereParsedRecord* parsed) {
  return vaskmereParseRecordStrict(record.empty() ? nullptr : record.data(), static_cast<int>(record.size()), parsed);
}

TEST(RecordParseStrictTest, ParsesFieldsAndOffsets) {
  VaskmereParsedRecord parsed;
  // NULL, integer 300, text "ab", the integer 1, a 1-byte blob
  const Bytes record = {0x06, 0x00, 0x02, 0x11, 0x09, 0x0E, 0x01, 0x2C, 'a', 'b', 0xFF};
  ASSERT_EQ(parse(record, &parsed), SQLITE_OK);
  ASSERT_EQ(parsed.nField, 5);
  const uint32_t types[] = {0, 2, 17, 9, 14};
  const uint32_t offsets[] = {6, 6, 8, 10, 10};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(parsed.aSerialType[i], types[i]) << i;
    EXPECT_EQ(parsed.aOffset[i], offsets[i]) << i;
  }
  ASSERT_EQ(parse({0x01}, &parsed), SQLITE_OK);
  EXPECT_EQ(parsed.nField, 0);
}

TEST(RecordParseStrictTest, RefusesMalformedRecords) {
  Bytes tooMany = {0x8F, 0x53};  // header size 2003: its two bytes and 2001 one-byte serial types
  tooMany.insert(tooMany.end(), 2001, 0x00);
  Bytes atLimit = {0x8F, 0x52};
  atLimit.insert(atLimit.end(), 2000, 0x00);
  struct Case {
    const char* name;
    Bytes record;
  };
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
    parsed.nField = 7;
    EXPECT_EQ(parse(c.record, &parsed), SQLITE_CORRUPT) << c.name;
    EXPECT_EQ(parsed.nField, 0) << c.name;
  }
  EXPECT_EQ(vaskmereParseRecordStrict(nullptr, 5, &parsed), SQLITE_CORRUPT);
  ASSERT_EQ(parse(atLimit, &parsed), SQLITE_OK);
  EXPECT_EQ(parsed.nField, 2000);
}

}  // namespace
