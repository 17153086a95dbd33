// Records built from typed values match the SQL engine's own records byte for byte, and parse back
// field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/record_build.h"
#include "sqlite3.h"

namespace {

RecordValue integer(int64_t value) { return RecordValue{kRecordInteger, value, 0, nullptr, 0}; }
// The value points into the string without copying it, so the string must outlive the build. A
// temporary such as text("ab") inside a build call does, because it lasts to the end of the full
// expression.
RecordValue text(const std::string& value) {
  return RecordValue{kRecordText, 0, 0, reinterpret_cast<const uint8_t*>(value.data()),
                     static_cast<int32_t>(value.size())};
}

// Copies the record into a vector so that the allocated buffer can be freed here, with
// sqlite3_free, and tests hold no raw memory.
std::vector<uint8_t> build(const std::vector<RecordValue>& values) {
  int32_t length = 0;
  uint8_t* record = vaskmereBuildRecord(values.data(), static_cast<int32_t>(values.size()), &length);
  std::vector<uint8_t> bytes(record, record + length);
  sqlite3_free(record);
  return bytes;
}

std::vector<RecordField> fieldsOf(const std::vector<uint8_t>& record, int32_t* count) {
  RecordField* fields = nullptr;
  *count = parseRecordFields(record.data(), static_cast<int32_t>(record.size()), &fields, count);
  // A malformed record gives a negative count, which becomes an empty range here; callers tell it
  // from a record without fields by *count alone.
  std::vector<RecordField> out(fields, fields + (*count > 0 ? *count : 0));
  sqlite3_free(fields);
  return out;
}

TEST(RecordBuild, IntegersTakeTheNarrowestSerialType) {
  int32_t count = 0;
  const std::vector<RecordField> fields =
      fieldsOf(build({integer(0), integer(1), integer(-1), integer(128), integer(8388608), integer(int64_t{1} << 40)}),
               &count);
  // Fatal on a mismatch, since the loop below indexes six fields.
  ASSERT_EQ(count, 6);
  // 0 and 1 have types of their own with no body bytes. 128 is past the one-byte maximum of 127,
  // 8388608 is 2^23 and just past three signed bytes, and 2^40 needs the six-byte type 5.
  const uint64_t expected[] = {8, 9, 1, 2, 4, 5};
  for (int i = 0; i < 6; i++) EXPECT_EQ(fields[i].serialType, expected[i]) << i;
}

TEST(RecordBuild, HeaderSizeFollowsTheSqlEngine) {
  struct Case {
    int nulls;
    uint8_t firstByte;
    uint8_t secondByte;
  };
  // 126 serial-type bytes: header 127 in one byte; 127: header 129 in two bytes (0x81 0x01).
  for (const Case& c : {Case{126, 127, 0}, Case{127, 0x81, 0x01}}) {
    // A null takes one serial-type byte and no body, so the number of nulls alone sets the header
    // size.
    std::vector<RecordValue> values(static_cast<size_t>(c.nulls), RecordValue{kRecordNull, 0, 0, nullptr, 0});
    const std::vector<uint8_t> record = build(values);
    EXPECT_EQ(record[0], c.firstByte) << c.nulls;
    // With a one-byte header size, the second byte is already the first null's serial type, so it
    // is not compared.
    if (c.secondByte != 0) {
      EXPECT_EQ(record[1], c.secondByte) << c.nulls;
    }
  }
}

TEST(RecordBuild, EmptyTextBlobRealAndNegativeIntegerBytes) {
  const std::vector<uint8_t> record =
      build({text(""), RecordValue{kRecordBlob, 0, 0, nullptr, 0}, RecordValue{kRecordReal, 0, 2.5, nullptr, 0},
             integer(-300), text("ab"), RecordValue{kRecordNull, 0, 0, nullptr, 0}});
  // Size 7 is its own byte plus six types. Text of n bytes is 13 + 2n, so "" gives 13 and "ab" 17;
  // an empty blob is 12. -300 is 65536 - 300 = 0xfed4 in two bytes.
  const std::vector<uint8_t> expected = {0x07, 13, 12, 7, 2, 17, 0,                     // header
                                         0x40, 0x04, 0, 0, 0, 0, 0, 0,                  // 2.5
                                         0xfe, 0xd4,                                    // -300
                                         'a', 'b'};
  EXPECT_EQ(record, expected);
}

TEST(RecordBuild, NothingForNoValues) {
  // Starts nonzero so that the check below proves the call wrote the length.
  int32_t length = 7;
  EXPECT_EQ(vaskmereBuildRecord(nullptr, 0, &length), nullptr);
  EXPECT_EQ(length, 0);
}

TEST(RecordParse, MalformedAndEmptyRecords) {
  struct Case {
    std::vector<uint8_t> record;
    int32_t expected;
  };
  // Text type 0x0f is 15 = 13 + 2 * 1, one byte; 0x11 is 17, two bytes.
  const Case cases[] = {
      {{0x01}, 0},                   // a header of its own size alone
      {{0x02, 0x0f, 'a'}, 1},        // one text of one byte
      {{0x02, 0x11, 'a'}, -1},       // the text claims one byte more than remains
      {{0x05, 0x01}, -1},            // header larger than the record
      {{0x02, 0x81}, -1},            // a serial-type varint running past the header
      {{0x00}, -1},                  // header size smaller than its own varint
  };
  for (const Case& c : cases) {
    int32_t count = 0;
    fieldsOf(c.record, &count);
    EXPECT_EQ(count, c.expected);
  }
  RecordField* fields = nullptr;
  int32_t count = 3;
  EXPECT_EQ(parseRecordFields(nullptr, 0, &fields, &count), 0);
  EXPECT_EQ(fields, nullptr);
}

TEST(RecordParse, FieldEqualityComparesSerialTypesAndBytes) {
  const std::vector<uint8_t> one = build({integer(1)});
  const std::vector<uint8_t> wideOne = {0x02, 0x01, 0x01};  // 1 stored as a one-byte integer
  int32_t count = 0;
  const RecordField a = fieldsOf(one, &count)[0];
  const RecordField b = fieldsOf(wideOne, &count)[0];
  // Zero means equal. The integer 1 built here has type 9 and no body, the wide one type 1 and a
  // body byte, so they differ although the number is the same.
  EXPECT_NE(fieldEquals(one.data(), a, wideOne.data(), b), 0);
  EXPECT_EQ(fieldEquals(one.data(), a, one.data(), a), 0);
  EXPECT_EQ(fieldEquals(one.data(), kNullRecordField, wideOne.data(), kNullRecordField), 0);
}

}  // namespace
