// Fixed-width integers as they are laid out in node chunks (little-endian) and integer keys
// (big-endian with the sign bit inverted, so that byte order is signed numeric order).
#pragma once

#include <cstdint>
#include <cstring>

#include "encoding/big_endian.h"
#include "encoding/little_endian.h"

namespace prolly {

constexpr int kIntKeySize = 8;
constexpr uint64_t kSignBit = uint64_t(1) << 63;

inline void encodeIntKey(int64_t key, uint8_t out[kIntKeySize]) { encodeBigEndian64(out, uint64_t(key) ^ kSignBit); }

inline int64_t decodeIntKey(const uint8_t* key) { return int64_t(decodeBigEndian64(key) ^ kSignBit); }

// memcmp order over the shorter length, the shorter key first: the order of every prolly key.
inline int compareKeys(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
  int32_t n = na < nb ? na : nb;
  int c = n > 0 ? std::memcmp(a, b, size_t(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace prolly
