// The fast three-way merge of two trees over their common base: the three trees are walked together
// and the merged entries streamed through the chunker. A child subtree that at most one side changed
// is reused whole (one chunker entry, never read) whenever the chunker stands at a node boundary
// below it; leaves are read only where both sides changed the same subtree. The merge declines on
// the first conflicting key or a shape it does not handle (roots or aligned children of different
// heights, an empty tree); the caller then merges row by row with the three-way diff.
#pragma once

#include <cstdint>

#include "prolly/cache.h"
#include "prolly/chunk_store_services.h"

struct ProllyFastMergeCtx {
  ChunkStore* pStore;
  ProllyCache* pCache;
  uint8_t keyFlags;  // the table's; bit 0 set for integer keys
};

// One side's entry while the merge picks the smallest key; `present` is cleared for sides whose key
// is not the smallest.
struct ProllyMergeSideKey {
  const uint8_t* pKey;  // integer keys in their encoding, whose byte order is numeric order
  int32_t nKey;
  uint32_t present;
};

// SQLITE_OK with *merged = 1 and the merged tree's root, or with *merged = 0 when the fast path
// declined (nothing is decided). Only read, write and allocation failures are errors. Nodes written
// for a declined merge belong to no tree.
int prollyThreeWayMergeFast(ChunkStore* store, ProllyCache* cache, const ProllyHash* baseRoot,
                            const ProllyHash* oursRoot, const ProllyHash* theirsRoot, uint8_t flags,
                            ProllyHash* outRoot, int* merged);
