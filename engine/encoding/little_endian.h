// Little-endian fixed-width integers: every integer in a chunk store file, a refs blob or a tree node
// goes through these, so no other code shifts bytes by hand.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline void encodeFixed16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void encodeFixed32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void encodeFixed64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t decodeFixed16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// One unaligned load on a little-endian machine (node offsets are read on every cursor step; the
// compiler does not merge the byte-wise form into a load).
inline uint32_t decodeFixed32(const uint8_t* in) {
  uint32_t value;
  std::memcpy(&value, in, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

inline uint64_t decodeFixed64(const uint8_t* in) {
  uint64_t value;
  std::memcpy(&value, in, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

// A file offset stored as u64: values with the top bit set read as negative and are refused by the
// range checks of their readers.
inline int64_t decodeOffset64(const uint8_t* in) { return static_cast<int64_t>(decodeFixed64(in)); }

// The four-character codes of our formats are stored in file order ("CKP2" is the bytes C K P 2).
constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24);
}
