// The content-defined tree builder. Leaf entries come in ascending key order; where a node ends is
// decided by the content alone (a size window and the key's hash against a Weibull-shaped
// probability, restarted at every node), so the same entries always give the same nodes and the
// same root hash, whatever edits led to them.
//
// Entry size, the unit of every size test: a leaf entry counts key + value (zero tail included)
// + 8 bytes; an internal entry counts key + 20 + 8 + 8.
#pragma once

#include <cstdint>

#include "prolly/cache.h"
#include "prolly/chunk_store_services.h"
#include "prolly/node.h"
#include "prolly/node_builder.h"

class LeafHasher;

namespace prolly {
constexpr int64_t kChunkMinSize = 512;
constexpr int64_t kChunkMaxSize = 16384;
constexpr int64_t kInternalEntryOverhead = kChildHashSize + 8 + kSubtreeCountSize;
constexpr int64_t kLeafEntryOverhead = 8;
// Finished leaves hashed together: enough 4 KiB nodes to fill the widest SIMD lanes of BLAKE3.
constexpr int kLeafBatchSize = 32;
}  // namespace prolly

struct ProllyChunkerLevel {
  ProllyNodeBuilder builder;
  uint32_t entries;
  uint32_t bytes;
  uint64_t subtree;  // leaf entries under this node
};

// Leaves finished but not yet hashed or stored. A node's hash does not enter the boundary rule
// above it (only its last key does), so a leaf's entry in the open level-1 node holds zeros until
// the batch is hashed, which happens before that node is finished.
struct ProllyChunkerLeafBatch {
  int32_t count;
  uint8_t* data[prolly::kLeafBatchSize];  // owned
  uint32_t length[prolly::kLeafBatchSize];
  int32_t parentIndex[prolly::kLeafBatchSize];  // its entry in the level-1 builder
  uint8_t cached[prolly::kLeafBatchSize];
};

struct ProllyChunker {
  ChunkStore* store;
  ProllyCache* cache;  // or null
  uint8_t keyFlags;
  // Leaves completed before the finish go to the store only, not to the cache: set for bulk builds
  // and appends, whose inner leaves nothing reads back soon and which would otherwise hold the whole
  // new tree in memory. The last leaf, which the next append starts from, is cached as usual.
  uint8_t leavesUncached;
  // Set for bulk builds: a full batch of leaves is hashed on a thread of its own while the next one
  // fills, and stored when that one is full or the level-1 node ends. Nothing changes in the nodes
  // or their order; prollyChunkerFree joins the thread.
  uint8_t hashAside;
  int32_t levelsInUse;
  ProllyChunkerLevel levels[prolly::kNodeMaxLevels];
  ProllyHash root;  // all zeros for an empty tree
  ProllyChunkerLeafBatch batch;
  ProllyChunkerLeafBatch handed;  // with the hasher, or waiting to be stored
  ProllyHash handedHashes[prolly::kLeafBatchSize];
  LeafHasher* hasher;  // started at the first full batch of a build with hashAside
};

// Adds an entry at a level: callers add leaf entries at level 0 with a subtree count of 0; merge
// walks may add a whole unchanged subtree as one entry at a higher level.
int addToLevel(ProllyChunker* c, int level, const uint8_t* key, int32_t keyLength, const uint8_t* value,
               int32_t valueLength, int64_t zeroTail, uint64_t subtreeCount);

// Writes every open node; the root field then holds the tree's hash.
int prollyChunkerFinish(ProllyChunker* c);

// Frees the builders of every level in use and the leaves not yet stored; the root stays readable.
void prollyChunkerFree(ProllyChunker* c);

// Writes the node of one level.
int finishFlushLevel(ProllyChunker* c, int level, ProllyHash* hash);

// 1 when a node holding entryCount entries, with runningSize bytes after its last entry of
// entrySize bytes, ends after that entry.
int chunkBoundary(int entryCount, int64_t runningSize, int64_t entrySize, const uint8_t* key,
                  int32_t keyLength, int level);
