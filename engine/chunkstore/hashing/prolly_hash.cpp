#include "chunkstore/hashing/prolly_hash.h"

#include <algorithm>
#include <cstring>

#include "blake3.h"
#include "chunkstore/hashing/blake3_oneshot.h"

namespace {
// Zeros are fed from this block; its size lets BLAKE3 hash wide subtrees of them in parallel.
constexpr int64_t kZeroBlockSize = 65536;
// Chunks up to this size are hashed from a copy on the stack: one call beats feeding pieces.
constexpr int64_t kSmallChunk = 16384;
const uint8_t kZeroBlock[kZeroBlockSize] = {};
}  // namespace

void prollyHashCompute(const void* data, uint64_t length, ProllyHash* out) {
  blake3_hash_oneshot(data, length, out->bytes, kProllyHashSize);
}

void prollyHashComputeZeroTail(const void* data, int32_t length, int64_t zeroTail, ProllyHash* out) {
  const int64_t stored = std::max<int32_t>(length, 0);
  const int64_t zeros = std::max<int64_t>(zeroTail, 0);
  if (stored + zeros <= kSmallChunk) {
    uint8_t chunk[kSmallChunk];
    if (stored > 0) std::memcpy(chunk, data, static_cast<size_t>(stored));
    std::memset(chunk + stored, 0, static_cast<size_t>(zeros));
    prollyHashCompute(chunk, static_cast<uint64_t>(stored + zeros), out);
    return;
  }
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  int64_t fed = 0;
  if (length > 0) {
    blake3_hasher_update(&hasher, data, static_cast<size_t>(length));
    fed = length;
  }
  while (zeroTail > 0) {
    // Pieces end on multiples of the block size: BLAKE3 parallelises only subtrees aligned to
    // their size, so unaligned pieces would be hashed one 1 KiB chunk at a time.
    const int64_t toBoundary = kZeroBlockSize - fed % kZeroBlockSize;
    const size_t piece = static_cast<size_t>(std::min<int64_t>(zeroTail, toBoundary));
    blake3_hasher_update(&hasher, kZeroBlock, piece);
    zeroTail -= static_cast<int64_t>(piece);
    fed += static_cast<int64_t>(piece);
  }
  blake3_hasher_finalize(&hasher, out->bytes, kProllyHashSize);
}

int prollyHashIsEmpty(const ProllyHash* hash) {
  for (uint8_t byte : hash->bytes) {
    if (byte != 0) return 0;
  }
  return 1;
}
