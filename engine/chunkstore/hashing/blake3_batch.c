#include "chunkstore/hashing/blake3_batch.h"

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

// Merges the chaining values of each input of more than one chunk (counts[i] values from firsts[i])
// into its root, a level at a time: neighbours pair into a parent and an odd last value goes up as
// it is, which builds the tree BLAKE3 defines (every left subtree whole). The parents of one level
// of all inputs share wide calls; a root's parent carries the root flag and is compressed with the
// other roots. The root ends up at cvs[firsts[i]].
static void mergeParents(uint32_t (*cvs)[8], const uint32_t* firsts, uint32_t* counts, size_t count) {
  for (;;) {
    uint8_t blocks[2][kMaxChunks / 2][BLAKE3_BLOCK_LEN];  // [0] parents below a root, [1] roots
    const uint8_t* pointers[2][kMaxChunks / 2];
    uint32_t targets[2][kMaxChunks / 2];
    size_t n[2] = {0, 0};
    for (size_t i = 0; i < count; ++i) {
      if (counts[i] < 2) continue;
      const int root = counts[i] == 2;
      for (uint32_t p = 0; p < counts[i] / 2; ++p) {
        uint8_t* block = blocks[root][n[root]];
        store_cv_words(block, cvs[firsts[i] + 2 * p]);
        store_cv_words(block + BLAKE3_OUT_LEN, cvs[firsts[i] + 2 * p + 1]);
        pointers[root][n[root]] = block;
        targets[root][n[root]++] = firsts[i] + p;
      }
      if (counts[i] % 2 != 0) memcpy(cvs[firsts[i] + counts[i] / 2], cvs[firsts[i] + counts[i] - 1], sizeof cvs[0]);
      counts[i] = (counts[i] + 1) / 2;
    }
    if (n[0] + n[1] == 0) return;
    for (int root = 0; root < 2; ++root) {
      uint8_t values[kWideCall * BLAKE3_OUT_LEN];
      for (size_t first = 0; first < n[root]; first += kWideCall) {
        const size_t wide = n[root] - first < kWideCall ? n[root] - first : kWideCall;
        blake3_hash_many(pointers[root] + first, wide, 1, IV, 0, false, (uint8_t)(PARENT | (root ? ROOT : 0)), 0, 0,
                         values);
        for (size_t j = 0; j < wide; ++j) load_key_words(values + j * BLAKE3_OUT_LEN, cvs[targets[root][first + j]]);
      }
    }
  }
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
  uint32_t firsts[kMaxChunks];
  uint32_t counts[kMaxChunks];
  chunk = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t chunks = chunksOf(lengths[i]);
    firsts[i] = chunk;
    counts[i] = chunks;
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
    chunk += chunks;
  }
  mergeParents(cvs, firsts, counts, count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t bytes[BLAKE3_OUT_LEN];
    store_cv_words(bytes, cvs[firsts[i]]);
    memcpy(outputs + i * outputLength, bytes, outputLength);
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
