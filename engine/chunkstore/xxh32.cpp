/*
 * Computes the 32-bit xxHash: 16-byte stripes feed four lanes, the lanes merge, then the length,
 * the leftover bytes and a final mix go in. The arithmetic wraps modulo 2^32 and words are read as
 * little-endian, so the value does not depend on the machine.
 */
#include "chunkstore/xxh32.h"

#include "encoding/little_endian.h"

namespace {

constexpr uint32_t kPrime1 = 0x9E3779B1u;
constexpr uint32_t kPrime2 = 0x85EBCA77u;
constexpr uint32_t kPrime3 = 0xC2B2AE3Du;
constexpr uint32_t kPrime4 = 0x27D4EB2Fu;
constexpr uint32_t kPrime5 = 0x165667B1u;
constexpr int32_t kStripeSize = 16;

constexpr uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

uint32_t round(uint32_t accumulator, uint32_t lane) {
  accumulator += lane * kPrime2;
  return rotateLeft(accumulator, 13) * kPrime1;
}

uint32_t avalanche(uint32_t hash) {
  hash ^= hash >> 15;
  hash *= kPrime2;
  hash ^= hash >> 13;
  hash *= kPrime3;
  hash ^= hash >> 16;
  return hash;
}

}  // namespace

uint32_t prollyXXH32(const void* data, int32_t length, uint32_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // A negative length hashes like empty input.
  if (length < 0) length = 0;
  const uint8_t* const end = p + length;
  uint32_t hash;
  if (length >= kStripeSize) {
    uint32_t lanes[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
    // The last place where a whole stripe fits. For 40 bytes it is offset 24, so stripes at 0 and
    // 16 are read and 8 bytes remain.
    const uint8_t* const lastStripe = end - kStripeSize;
    do {
      for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], decodeFixed32(p + 4 * i));
      p += kStripeSize;
    } while (p <= lastStripe);
    hash = rotateLeft(lanes[0], 1) + rotateLeft(lanes[1], 7) + rotateLeft(lanes[2], 12) + rotateLeft(lanes[3], 18);
  } else {
    hash = seed + kPrime5;
  }
  hash += static_cast<uint32_t>(length);
  // Seven leftover bytes go in as one word, then three single bytes.
  for (; end - p >= 4; p += 4) hash = rotateLeft(hash + decodeFixed32(p) * kPrime3, 17) * kPrime4;
  for (; p < end; ++p) hash = rotateLeft(hash + *p * kPrime5, 11) * kPrime1;
  return avalanche(hash);
}
