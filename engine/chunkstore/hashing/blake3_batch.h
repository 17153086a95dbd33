// BLAKE3 of many inputs at once. BLAKE3 hashes the 1 KiB chunks of one long input side by side with
// its wide SIMD routines, but an input of a few chunks leaves most lanes idle and one of a single
// chunk is hashed block after block. Here the blocks of many inputs share the wide calls instead:
// chunks that start at the same chunk counter and have the same number of whole blocks before their
// last block are compressed together, and so are the parent nodes of one level of all inputs; only
// the last block of a root chunk or of a chunk that is not whole is compressed alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The longest input a batch takes; longer ones fill the lanes on their own (blake3_hash_oneshot).
#define BLAKE3_BATCH_INPUT_MAX 16384

// Writes the first outputLength (at most 32) bytes of BLAKE3 (unkeyed hash mode) of inputs[i], of
// lengths[i] bytes (at most BLAKE3_BATCH_INPUT_MAX), to outputs + i * outputLength: the bytes
// blake3_hash_oneshot gives.
void blake3_hash_batch(const uint8_t* const* inputs, const uint32_t* lengths, size_t count, uint8_t* outputs,
                       size_t outputLength);

#ifdef __cplusplus
}
#endif
