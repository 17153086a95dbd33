// Fixed-width integers, the bounded reader, and varints checked against the SQL engine's own coder.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encoding/byte_cursor.h"
#include "encoding/little_endian.h"
#include "encoding/varint.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

TEST(LittleEndian, FixedWidthBytes) {
  uint8_t b[8];
  // All four bytes differ, so a wrong order would show; the lowest, 0x09, must come first.
  encodeFixed32(b, 0x0C0B0A09);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x09, 0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(decodeFixed32(b), 0x0C0B0A09u);
  encodeFixed64(b, 0x8877665544332211ull);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(b[7], 0x88);
  EXPECT_EQ(decodeFixed64(b), 0x8877665544332211ull);
  EXPECT_LT(decodeOffset64(b), 0) << "offsets with the top bit set read as negative";
  encodeFixed16(b, 0xBEEF);
  EXPECT_EQ(decodeFixed16(b), 0xBEEF);
  // The first character is the lowest byte: 'C' is 0x43 and '2' is 0x32, so the tag's bytes read
  // in order in little-endian storage.
  EXPECT_EQ(fourCharCode("CKP2"), 0x32504B43u);
}

std::vector<uint64_t> varintValues() {
  std::vector<uint64_t> values = {0, 1, 127, 128, 240, 2287, 16383, 16384, UINT64_MAX};
  // Both sides of each seven-bit step, where the length can change: 127 fits in one byte and 128
  // needs two.
  for (int bits = 7; bits < 64; bits += 7) {
    values.push_back((uint64_t{1} << bits) - 1);
    values.push_back(uint64_t{1} << bits);
  }
  values.push_back((uint64_t{1} << 56) - 1);
  values.push_back(uint64_t{1} << 56);
  return values;
}

TEST(Varint, MatchesTheSqlEngine) {
  for (uint64_t value : varintValues()) {
    uint8_t ours[kMaxVarintLength], theirs[kMaxVarintLength];
    const size_t n = encodeVarint(ours, value);
    const int m = sqlite3PutVarint(theirs, value);
    ASSERT_EQ(n, static_cast<size_t>(m)) << value;
    ASSERT_EQ(std::vector<uint8_t>(ours, ours + n), std::vector<uint8_t>(theirs, theirs + m)) << value;
    EXPECT_EQ(varintLength(value), n);
    uint64_t decoded = 0;
    // The decoder gets exactly n bytes, so it must finish without asking for another.
    EXPECT_EQ(decodeVarint(ours, n, &decoded), n);
    EXPECT_EQ(decoded, value);
  }
}

TEST(Varint, RefusesToRunPastItsBytes) {
  uint8_t bytes[kMaxVarintLength];
  // This value has 41 bits, so at seven bits a byte it takes six bytes. Cutting off the last
  // leaves five that all promise a continuation, and the decoder must return 0.
  const size_t n = encodeVarint(bytes, uint64_t{1} << 40);
  uint64_t value = 0;
  EXPECT_EQ(decodeVarint(bytes, n - 1, &value), 0u);
  EXPECT_EQ(decodeVarint(bytes, 0, &value), 0u);
  // The ninth byte has no continuation flag and gives all eight bits: 8 * 7 + 8 = 64 bits, all
  // set.
  const uint8_t allContinue[kMaxVarintLength] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decodeVarint(allContinue, kMaxVarintLength, &value), kMaxVarintLength);
  EXPECT_EQ(value, UINT64_MAX);
}

TEST(ByteReader, EveryReadChecksTheRemainingBytes) {
  const uint8_t bytes[] = {1, 0, 0, 0, 2, 0, 0};
  ByteReader in(bytes, sizeof bytes);
  uint32_t value = 0;
  EXPECT_TRUE(in.readFixed32(&value));
  EXPECT_EQ(value, 1u);
  // A refused read must not move the cursor: the three bytes stay available, and the view below
  // starts at offset 4, pointing into the input itself.
  EXPECT_FALSE(in.readFixed32(&value)) << "three bytes left";
  EXPECT_EQ(in.remaining(), 3u);
  const uint8_t* view = nullptr;
  EXPECT_TRUE(in.readView(&view, 3));
  EXPECT_EQ(view, bytes + 4);
  uint64_t wide = 0;
  EXPECT_FALSE(in.readFixed64(&wide));
}

}  // namespace
