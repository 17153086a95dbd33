// A cursor over one prolly tree: first, last, next, previous and seeks. It holds one cache
// reference per level of its current path and, in a single pass, the leaves it read ahead. It reads
// ahead only once its steps have shown it sequential (read_ahead_window.h).
#pragma once

#include <cstdint>

#include "prolly/cache.h"
#include "prolly/chunk_store_services.h"
#include "prolly/node.h"
#include "prolly/read_ahead_window.h"

class ScanReadAhead;

namespace prolly {
constexpr uint8_t kCursorOnEntry = 0;
constexpr uint8_t kCursorUnpositioned = 1;
constexpr uint8_t kCursorAtEnd = 2;
}  // namespace prolly

struct ProllyCursorFrame {
  ProllyCacheEntry* entry;
  int32_t index;
};

struct ProllyCursor {
  ChunkStore* store;
  ProllyCache* cache;
  ProllyHash root;
  uint8_t keyFlags;
  uint8_t sparse;  // keep short leaves as transient entries instead of reading full chunks
  uint8_t singlePass;  // a scan read once: the leaves it reads ahead leave the cache behind it
  ScanReadAhead* ahead;  // what a single pass reads ahead; freed by prollyCursorClose
  ReadAheadWindow window;  // how far the next forward step into an uncached leaf reads ahead
  int32_t depth;   // frame of the current leaf
  ProllyCursorFrame levels[prolly::kNodeMaxLevels];
  uint8_t state;
};

// A zeroed, unpositioned cursor over the tree.
void prollyCursorInit(ProllyCursor* cur, ChunkStore* store, ProllyCache* cache, const ProllyHash* root,
                      uint8_t keyFlags, uint8_t sparse);

int prollyCursorFirst(ProllyCursor* cur, int* empty);
int prollyCursorLast(ProllyCursor* cur, int* empty);
int prollyCursorNext(ProllyCursor* cur);
int prollyCursorPrev(ProllyCursor* cur);
// res is the sign of (entry key - search key): 0 exact, +1 on a greater key, -1 when every key is
// smaller and the cursor sits on the last entry (or the tree is empty).
int prollyCursorSeekInt(ProllyCursor* cur, int64_t key, int* res);
int prollyCursorSeekBlob(ProllyCursor* cur, const uint8_t* key, int32_t keyLength, int* res);
int64_t prollyCursorIntKey(const ProllyCursor* cur);
void prollyCursorClose(ProllyCursor* cur);
int descendToExtremeLeaf(ProllyCursor* cur, int toLast);

// The cursor's node loader: through the cache, keeping sparse leaves short when the cursor asks.
int loadNode(ProllyCursor* cur, const ProllyHash* hash, ProllyCacheEntry** entry);

// The number of leaf entries under a non-empty root.
int prollySubtreeCount(ChunkStore* store, ProllyCache* cache, const ProllyHash* root, uint64_t* count);

namespace prolly {
inline const ProllyNode* cursorNode(const ProllyCursor* cur, int frame) {
  return &cur->levels[frame].entry->node;
}
inline const ProllyNode* cursorLeaf(const ProllyCursor* cur) { return cursorNode(cur, cur->depth); }
}  // namespace prolly

// The declared value length and the value's start clamped to the stored bytes. Inline: read on
// every cursor step.
inline void prollyCursorValue(const ProllyCursor* cur, const uint8_t** value, int32_t* length) {
  const ProllyNode* leaf = prolly::cursorLeaf(cur);
  const int i = cur->levels[cur->depth].index;
  *value = prolly::nodeValue(leaf, i);
  *length = prolly::nodeValLength(leaf, i);
}
