/*
 * Converts between 64-bit integers and varints, with the nine-byte form handled apart because its
 * last byte carries 8 bits instead of 7.
 */
#include "encoding/varint.h"

namespace {
constexpr uint64_t kEightByteLimit = uint64_t{1} << 56;  // values from here on take all 9 bytes
}

size_t varintLength(uint64_t value) {
  if (value >= kEightByteLimit) return kMaxVarintLength;
  size_t length = 1;
  while (value >>= 7) ++length;
  return length;
}

size_t encodeVarint(uint8_t* out, uint64_t value) {
  if (value >= kEightByteLimit) {
    // The last byte takes the low 8 bits first; the other 56 fill eight groups of 7.
    out[8] = static_cast<uint8_t>(value);
    value >>= 8;
    for (int i = 7; i >= 0; --i) {
      out[i] = static_cast<uint8_t>((value & 0x7f) | 0x80);
      value >>= 7;
    }
    return kMaxVarintLength;
  }
  const size_t length = varintLength(value);
  // Filled from the end: 300 becomes 0x82 0x2c.
  for (size_t i = length; i-- > 0;) {
    out[i] = static_cast<uint8_t>((value & 0x7f) | (i + 1 < length ? 0x80 : 0));
    value >>= 7;
  }
  return length;
}

size_t decodeVarint(const uint8_t* in, size_t available, uint64_t* value) {
  uint64_t result = 0;
  for (size_t i = 0; i < available && i < kMaxVarintLength; ++i) {
    // Eight groups of 7 bits plus these 8 make 64, so no continuation bit is looked at.
    if (i == kMaxVarintLength - 1) {
      *value = (result << 8) | in[i];
      return kMaxVarintLength;
    }
    result = (result << 7) | (in[i] & 0x7f);
    if ((in[i] & 0x80) == 0) {
      *value = result;
      return i + 1;
    }
  }
  return 0;
}
