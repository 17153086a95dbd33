/*
 * Hashes a byte range to 32 bits. Inputs of 16 bytes or more first run through four lanes that are
 * folded into one word, shorter ones start from the seed alone; the leftover bytes are then mixed
 * in by fours and singly, and avalanche spreads the result over all bits. No state survives a
 * call.
 */
#include "chunkstore/hashing/xxh32.h"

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
  // A negative length becomes 0, so end never falls before p and no byte is read.
  if (length < 0) length = 0;
  const uint8_t* const end = p + length;
  uint32_t hash;
  if (length >= kStripeSize) {
    // Four named lanes, not an array: the chunker hashes a key per entry and they stay in registers.
    uint32_t lane0 = seed + kPrime1 + kPrime2;
    uint32_t lane1 = seed + kPrime2;
    uint32_t lane2 = seed;
    uint32_t lane3 = seed - kPrime1;
    const uint8_t* const lastStripe = end - kStripeSize;
    // For 35 bytes lastStripe is at 19, so stripes are taken at 0 and 16 and 3 bytes remain for
    // the tail loops below.
    do {
      lane0 = round(lane0, decodeFixed32(p));
      lane1 = round(lane1, decodeFixed32(p + 4));
      lane2 = round(lane2, decodeFixed32(p + 8));
      lane3 = round(lane3, decodeFixed32(p + 12));
      p += kStripeSize;
    } while (p <= lastStripe);
    hash = rotateLeft(lane0, 1) + rotateLeft(lane1, 7) + rotateLeft(lane2, 12) + rotateLeft(lane3, 18);
  } else {
    hash = seed + kPrime5;
  }
  hash += static_cast<uint32_t>(length);
  for (; end - p >= 4; p += 4) hash = rotateLeft(hash + decodeFixed32(p) * kPrime3, 17) * kPrime4;
  for (; p < end; ++p) hash = rotateLeft(hash + *p * kPrime5, 11) * kPrime1;
  return avalanche(hash);
}
