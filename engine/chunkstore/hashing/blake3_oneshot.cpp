/*
 * Hashes one buffer with a BLAKE3 hasher on the stack; for length 0 the data pointer is not used.
 */
#include "chunkstore/hashing/blake3_oneshot.h"

#include "blake3.h"

extern "C" void blake3_hash_oneshot(const void* data, uint64_t length, uint8_t* output, size_t outputLength) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  if (length > 0) blake3_hasher_update(&hasher, data, static_cast<size_t>(length));
  blake3_hasher_finalize(&hasher, output, outputLength);
}
