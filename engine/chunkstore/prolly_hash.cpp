/*
 * Computes BLAKE3 hashes cut to the size of a ProllyHash, in one call or streamed when zeros
 * follow the data, and treats all-zero bytes as the empty hash.
 */
#include "chunkstore/prolly_hash.h"

#include <algorithm>

#include "blake3.h"
#include "chunkstore/blake3_oneshot.h"

namespace {
constexpr size_t kZeroBlockSize = 8192;
const uint8_t kZeroBlock[kZeroBlockSize] = {};
}  // namespace

void prollyHashCompute(const void* data, uint64_t length, ProllyHash* out) {
  blake3_hash_oneshot(data, length, out->bytes, kProllyHashSize);
}

void prollyHashComputeZeroTail(const void* data, int32_t length, int64_t zeroTail, ProllyHash* out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  if (length > 0) blake3_hasher_update(&hasher, data, static_cast<size_t>(length));
  // Feeding a shared zero block spares a buffer for the tail: 20000 zeros go in as 8192, 8192 and
  // 3616.
  while (zeroTail > 0) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(zeroTail, kZeroBlockSize));
    blake3_hasher_update(&hasher, kZeroBlock, piece);
    zeroTail -= static_cast<int64_t>(piece);
  }
  blake3_hasher_finalize(&hasher, out->bytes, kProllyHashSize);
}

int prollyHashIsEmpty(const ProllyHash* hash) {
  for (uint8_t byte : hash->bytes) {
    if (byte != 0) return 0;
  }
  return 1;
}
