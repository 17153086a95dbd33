#include "chunkstore/blake3_batch.h"

#include <string.h>

#include "blake3_impl.h"

enum {
  kMaxChunksPerInput = BLAKE3_BATCH_INPUT_MAX / BLAKE3_CHUNK_LEN,
  kBlocksPerChunk = BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN,
  kMaxChunks = 512,  // chunks of one round of inputs: the workspace below
  kWideCall = 64,    // chunks handed to one wide call
};

// The whole blocks of one chunk before its last block, compressed in a wide call; or all of a whole
// chunk that is not its input's root (kBlocksPerChunk blocks), its last block ending the chunk there.
typedef struct {
  const uint8_t* data;
  uint32_t counter;  // the chunk's index within its input
  uint32_t blocks;
  uint32_t chunk;  // where its chaining value goes in the round's workspace
} Leading;

static uint32_t chunksOf(uint32_t length) { return length == 0 ? 1 : (length + BLAKE3_CHUNK_LEN - 1) / BLAKE3_CHUNK_LEN; }

static uint32_t chunkLength(uint32_t length, uint32_t chunk) {
  const uint32_t start = chunk * BLAKE3_CHUNK_LEN;
  return length - start < BLAKE3_CHUNK_LEN ? length - start : BLAKE3_CHUNK_LEN;
}

// A chunk of a longer input that is whole: its last block is compressed in the wide call with the
// others, as only a root needs flags of its own.
static int wholeInnerChunk(uint32_t bytes, uint32_t chunks) { return chunks > 1 && bytes == BLAKE3_CHUNK_LEN; }

// The blocks compressed in a wide call: all of a whole inner chunk, else those before the chunk's
// last block (an empty chunk has one empty block).
static uint32_t leadingBlocks(uint32_t bytes, uint32_t chunks) {
  if (wholeInnerChunk(bytes, chunks)) return kBlocksPerChunk;
  return bytes == 0 ? 0 : (bytes - 1) / BLAKE3_BLOCK_LEN;
}

// Chunks that share a wide call: the same counter and the same number of leading blocks.
enum { kGroups = kMaxChunksPerInput * (kBlocksPerChunk + 1) };
static uint32_t groupOf(const Leading* leading) { return leading->counter * (kBlocksPerChunk + 1) + leading->blocks; }

// The chaining value over the chunks' values cvs[0, count), as BLAKE3's tree puts them: the left
// subtree takes the largest power of two of chunks that leaves at least one to the right.
static void subtree(const uint32_t (*cvs)[8], uint32_t count, uint8_t flags, uint32_t out[8]) {
  if (count == 1) {
    memcpy(out, cvs[0], sizeof cvs[0]);
    return;
  }
  uint32_t left = 1;
  while (left * 2 < count) left *= 2;
  uint32_t halves[2][8];
  subtree(cvs, left, 0, halves[0]);
  subtree(cvs + left, count - left, 0, halves[1]);
  uint8_t block[BLAKE3_BLOCK_LEN];
  store_cv_words(block, halves[0]);
  store_cv_words(block + BLAKE3_OUT_LEN, halves[1]);
  memcpy(out, IV, sizeof IV);
  blake3_compress_in_place(out, block, BLAKE3_BLOCK_LEN, 0, (uint8_t)(PARENT | flags));
}

static void compressLeading(const Leading* leading, size_t count, uint32_t (*cvs)[8]) {
  // Counting sort by group, so that each group's chunks lie together.
  size_t starts[kGroups + 1] = {0};
  for (size_t i = 0; i < count; ++i) ++starts[groupOf(&leading[i]) + 1];
  for (size_t g = 1; g <= kGroups; ++g) starts[g] += starts[g - 1];
  Leading sorted[kMaxChunks];
  for (size_t i = 0; i < count; ++i) sorted[starts[groupOf(&leading[i])]++] = leading[i];
  const uint8_t* group[kWideCall];
  uint8_t values[kWideCall * BLAKE3_OUT_LEN];
  for (size_t first = 0; first < count;) {
    size_t n = 0;
    while (first + n < count && n < kWideCall && groupOf(&sorted[first + n]) == groupOf(&sorted[first])) {
      group[n] = sorted[first + n].data;
      ++n;
    }
    const uint8_t end = sorted[first].blocks == kBlocksPerChunk ? CHUNK_END : 0;
    blake3_hash_many(group, n, sorted[first].blocks, IV, sorted[first].counter, false, 0, CHUNK_START, end, values);
    for (size_t j = 0; j < n; ++j) load_key_words(values + j * BLAKE3_OUT_LEN, cvs[sorted[first + j].chunk]);
    first += n;
  }
}

// Hashes inputs [0, count) whose chunks fit the workspace together.
static void hashRound(const uint8_t* const* inputs, const uint32_t* lengths, size_t count, uint8_t* outputs,
                      size_t outputLength) {
  Leading leading[kMaxChunks];
  uint32_t cvs[kMaxChunks][8];
  size_t leadingCount = 0;
  uint32_t chunk = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t chunks = chunksOf(lengths[i]);
    for (uint32_t c = 0; c < chunks; ++c, ++chunk) {
      memcpy(cvs[chunk], IV, sizeof IV);
      const uint32_t blocks = leadingBlocks(chunkLength(lengths[i], c), chunks);
      if (blocks > 0) leading[leadingCount++] = (Leading){inputs[i] + (size_t)c * BLAKE3_CHUNK_LEN, c, blocks, chunk};
    }
  }
  compressLeading(leading, leadingCount, cvs);
  chunk = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t chunks = chunksOf(lengths[i]);
    for (uint32_t c = 0; c < chunks; ++c) {
      const uint32_t bytes = chunkLength(lengths[i], c);
      if (wholeInnerChunk(bytes, chunks)) continue;
      const uint32_t blocks = leadingBlocks(bytes, chunks);
      const uint32_t last = bytes - blocks * BLAKE3_BLOCK_LEN;
      uint8_t block[BLAKE3_BLOCK_LEN] = {0};
      if (last > 0) memcpy(block, inputs[i] + (size_t)c * BLAKE3_CHUNK_LEN + blocks * BLAKE3_BLOCK_LEN, last);
      const uint8_t flags = (uint8_t)((blocks == 0 ? CHUNK_START : 0) | CHUNK_END | (chunks == 1 ? ROOT : 0));
      blake3_compress_in_place(cvs[chunk + c], block, (uint8_t)last, c, flags);
    }
    uint32_t root[8];
    if (chunks == 1) {
      memcpy(root, cvs[chunk], sizeof root);
    } else {
      subtree((const uint32_t(*)[8])(cvs + chunk), chunks, ROOT, root);
    }
    uint8_t bytes[BLAKE3_OUT_LEN];
    store_cv_words(bytes, root);
    memcpy(outputs + i * outputLength, bytes, outputLength);
    chunk += chunks;
  }
}

void blake3_hash_batch(const uint8_t* const* inputs, const uint32_t* lengths, size_t count, uint8_t* outputs,
                       size_t outputLength) {
  for (size_t first = 0; first < count;) {
    size_t end = first;
    uint32_t chunks = 0;
    while (end < count && chunks + chunksOf(lengths[end]) <= kMaxChunks) chunks += chunksOf(lengths[end++]);
    hashRound(inputs + first, lengths + first, end - first, outputs + first * outputLength, outputLength);
    first = end;
  }
}
