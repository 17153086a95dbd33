// One field of a sort key (format in sort_key.h): its tags, its size and its bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "encoding/big_endian.h"

struct KeyInfo;

namespace sortkey {

constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagNumber = 0x15;
constexpr uint8_t kTagText = 0x35;
constexpr uint8_t kTagBlob = 0x45;
constexpr uint8_t kDescendingMask = 0xFF;
constexpr uint8_t kExactEnd = 0x00;        // after the double of an exact number
constexpr uint8_t kInexactMarker = 0x80;   // after the double of an integer beyond it
constexpr uint8_t kEscapeByte = 0x00;      // 00 01 is a zero byte, 00 00 ends text and blobs
constexpr uint8_t kEscapedZero = 0x01;
constexpr uint8_t kTerminatorEnd = 0x00;
constexpr int kDoubleBytes = 8;
constexpr int kExactBytes = 1 + kDoubleBytes + 1;
constexpr int kInexactBytes = 1 + kDoubleBytes + 1 + 8;
constexpr int kVarLenOverhead = 3;         // tag and terminator
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr int64_t kTwoPow53 = int64_t{1} << 53;

// Collation kinds: how text is transformed before it is written.
constexpr int kCollBinary = 0;
constexpr int kCollNocase = 1;
constexpr int kCollRtrim = 2;

// Collation kind of a field: NOCASE and RTRIM by name (ASCII case ignored), else plain bytes;
// plain bytes also for an absent KeyInfo and a field outside its field count.
int collFromKeyInfo(const KeyInfo* keyInfo, int field);
bool fieldIsDescending(const KeyInfo* keyInfo, int field);
// True for no collation, an unnamed one or one named BINARY.
bool collationIsBinary(const KeyInfo* keyInfo, int field);

// Encoded length of one field given by its record serial type and content.
int64_t encodedFieldSize(uint64_t serialType, const uint8_t* content, uint64_t contentLength, int collation);
// Writes one field, inverted when descending; returns the bytes written.
int64_t encodeField(uint8_t* out, uint64_t serialType, const uint8_t* content, uint64_t contentLength, int collation,
                    bool descending);

// Writes the ascending numeric field of serial type 1 to 9: kExactBytes or kInexactBytes.
// A double's IEEE bits from its sortable form.
inline uint64_t doubleBitsFromSortable(uint64_t sortable) {
  return (sortable & kSignBit) ? sortable & ~kSignBit : ~sortable;
}

// A double's sortable form from its IEEE bits: unsigned byte order equals numeric order.
inline uint64_t sortableFromDoubleBits(uint64_t bits) { return (bits & kSignBit) ? ~bits : bits | kSignBit; }

// The exact number field of a double's bits: kExactBytes.
inline int writeExactNumber(uint8_t* out, uint64_t bits) {
  out[0] = kTagNumber;
  encodeBigEndian64(out + 1, sortableFromDoubleBits(bits));
  out[1 + kDoubleBytes] = kExactEnd;
  return kExactBytes;
}

int encodeNumeric(uint8_t* out, uint64_t serialType, const uint8_t* content);
// An integer beyond 2^53 in magnitude: kExactBytes or kInexactBytes.
int encodeWideInteger(uint8_t* out, int64_t value);
// Inline: every integer of every index entry written goes through it, and most are within 2^53,
// where the double is exact.
inline int encodeInteger(uint8_t* out, int64_t value) {
  if (value < -kTwoPow53 || value > kTwoPow53) return encodeWideInteger(out, value);
  const auto asDouble = static_cast<double>(value);
  uint64_t bits;
  std::memcpy(&bits, &asDouble, sizeof bits);
  return writeExactNumber(out, bits);
}
// Writes the tag, the escaped bytes and the terminator; returns the bytes written.
int64_t encodeVarLen(uint8_t* out, uint8_t tag, const uint8_t* bytes, uint64_t length);
// Count of zero bytes, each of which takes two bytes once escaped.
uint64_t countZeroBytes(const uint8_t* bytes, uint64_t length);

}  // namespace sortkey
