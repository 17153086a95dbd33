// Fixed-width integers as they are laid out in node chunks (little-endian) and integer keys
// (big-endian with the sign bit inverted, so that byte order is signed numeric order).
#pragma once

#include <cstdint>
#include <cstring>

namespace prolly {

inline uint32_t loadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint16_t loadLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline void storeLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline uint64_t loadLE64(const uint8_t* p) { return uint64_t(loadLE32(p)) | uint64_t(loadLE32(p + 4)) << 32; }

inline void storeLE64(uint8_t* p, uint64_t v) {
  storeLE32(p, uint32_t(v));
  storeLE32(p + 4, uint32_t(v >> 32));
}

inline uint64_t loadBE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

inline void storeBE64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

constexpr int kIntKeySize = 8;
constexpr uint64_t kSignBit = uint64_t(1) << 63;

inline void encodeIntKey(int64_t key, uint8_t out[kIntKeySize]) { storeBE64(out, uint64_t(key) ^ kSignBit); }

inline int64_t decodeIntKey(const uint8_t* key) { return int64_t(loadBE64(key) ^ kSignBit); }

// memcmp order over the shorter length, the shorter key first: the order of every prolly key.
inline int compareKeys(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
  int32_t n = na < nb ? na : nb;
  int c = n > 0 ? std::memcmp(a, b, size_t(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace prolly
