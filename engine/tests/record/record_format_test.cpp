// Varints at the end of a buffer, header sizes, integer serial types and the header walk.
#include <gtest/gtest.h>

#include <vector>

#include "record/record_format.h"

namespace {

TEST(RecordFormatTest, VarintThatRunsPastTheEndIsRefused) {
  // The high bit of 0x81 says another byte follows, so the value is (1 << 7) | 0 = 128. With the
  // end moved in by one byte, that follower is out of reach and the length comes back as 0.
  const std::vector<uint8_t> twoBytes = {0x81, 0x00};
  uint64_t value = 0;
  EXPECT_EQ(record::getVarint(twoBytes.data(), twoBytes.data() + 2, &value), 2);
  EXPECT_EQ(value, 128u);
  EXPECT_EQ(record::getVarint(twoBytes.data(), twoBytes.data() + 1, &value), 0);
  // Eight bytes give seven bits each and the ninth gives all eight, 56 + 8 = 64, which is why nine
  // 0xFF bytes make UINT64_MAX.
  const std::vector<uint8_t> nine(9, 0xFF);
  EXPECT_EQ(record::getVarint(nine.data(), nine.data() + 9, &value), 9);
  EXPECT_EQ(value, UINT64_MAX);
  EXPECT_EQ(record::getVarint(nine.data(), nine.data() + 8, &value), 0);
}

TEST(RecordFormatTest, HeaderSizeFollowsSqlitesRecordMaker) {
  EXPECT_EQ(record::headerSize(0), 1u);
  EXPECT_EQ(record::headerSize(126), 127u);  // 127 still fits one varint byte
  // The size counts its own varint: 127 + 1 = 128 no longer fits seven bits, so a second byte is
  // needed and the total is 129.
  EXPECT_EQ(record::headerSize(127), 129u);
  EXPECT_EQ(record::headerSize(16381), 16383u);
  EXPECT_EQ(record::headerSize(16382), 16385u);  // the size varint grows to three bytes
}

TEST(RecordFormatTest, IntegerSerialTypes) {
  struct Case {
    int64_t value;
    uint32_t serialType;
    uint32_t length;
  };
  const Case cases[] = {{0, 8, 0},           {1, 9, 0},           {2, 1, 1},          {-1, 1, 1},
                        {127, 1, 1},         {-128, 1, 1},        {128, 2, 2},        {-32769, 3, 3},
                        {8388608, 4, 4},     {2147483648, 5, 6},  {-140737488355329, 6, 8},
                        {INT64_MAX, 6, 8},   {INT64_MIN, 6, 8},
                        // the ends of every width, where a sign extension that is off by a byte shows
                        {32767, 2, 2},       {-32768, 2, 2},      {8388607, 3, 3},    {-8388608, 3, 3},
                        {2147483647, 4, 4},  {-2147483648, 4, 4}, {-2147483649, 5, 6},
                        {140737488355327, 5, 6},                  {-140737488355328, 5, 6},
                        {140737488355328, 6, 8}};
  for (const Case& c : cases) {
    uint32_t serialType = 0, length = 0;
    record::intSerialType(c.value, &serialType, &length);
    EXPECT_EQ(serialType, c.serialType) << c.value;
    EXPECT_EQ(length, c.length) << c.value;
    // Lengths of 0 leave this buffer unwritten, so for serial types 8 and 9 getInteger has to take
    // the value from the type alone.
    uint8_t bytes[8];
    record::putInteger(bytes, c.value, length);
    EXPECT_EQ(record::getInteger(bytes, serialType), c.value);
  }
}

TEST(RecordFormatTest, HeaderWalkChecksEveryBound) {
  record::HeaderWalk walk;
  record::Field field{};
  // A three-byte header holds types 1 and 15, then come the content bytes 0x05 and 0x61. Type 15
  // is text of (15 - 13) / 2 = 1 byte.
  const std::vector<uint8_t> good = {0x03, 0x01, 0x0F, 0x05, 0x61};
  ASSERT_TRUE(walk.begin(good.data(), good.size()));
  ASSERT_EQ(walk.next(&field), 1);
  EXPECT_EQ(field.offset, 3u);
  ASSERT_EQ(walk.next(&field), 1);
  EXPECT_EQ(field.serialType, 15u);
  EXPECT_EQ(walk.next(&field), 0);
  EXPECT_EQ(walk.contentOffset(), good.size());

  EXPECT_FALSE(walk.begin(nullptr, 3));
  EXPECT_FALSE(walk.begin(good.data(), 0));
  const std::vector<uint8_t> sizeZero = {0x00};
  EXPECT_FALSE(walk.begin(sizeZero.data(), 1));
  const std::vector<uint8_t> headerPastEnd = {0x05, 0x01};
  EXPECT_FALSE(walk.begin(headerPastEnd.data(), 2));
  // The header ends after 0x81, whose high bit asks for another byte. That byte is in the buffer
  // but outside the header, so begin accepts and next refuses.
  const std::vector<uint8_t> serialPastHeader = {0x02, 0x81, 0x01};
  ASSERT_TRUE(walk.begin(serialPastHeader.data(), 3));
  EXPECT_EQ(walk.next(&field), -1);
  // Serial type 2 needs two content bytes and only one is left.
  const std::vector<uint8_t> contentPastEnd = {0x02, 0x02, 0x01};
  ASSERT_TRUE(walk.begin(contentPastEnd.data(), 3));
  EXPECT_EQ(walk.next(&field), -1);
}

}  // namespace
