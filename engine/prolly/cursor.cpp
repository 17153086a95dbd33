/*
 * Keeps the path from the root to the current leaf as frames, each with a cache reference and the
 * index taken in that node. First, last and the seeks drop the old path with reset, load the root
 * into frame 0 and go down through takeChild. A step moves inside the leaf if it can, else climbs
 * to the nearest node with a neighbouring child and descends from there. Held frames run from
 * frame 0 without a gap, because reset stops at the first null entry.
 */
#include "prolly/cursor.h"

#include <cstring>

#include "prolly/byte_order.h"
#include "prolly/node_io.h"
#include "prolly/scan_read_ahead.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

// A single pass uses the passing release, so leaves it has read need not stay cached behind it.
// The null entry marks the frame as no longer held.
void releaseFrame(ProllyCursor* cur, ProllyCursorFrame* frame) {
  if (cur->singlePass) {
    prollyCacheReleasePassing(cur->cache, frame->entry);
  } else {
    prollyCacheRelease(frame->entry);
  }
  frame->entry = nullptr;
  frame->index = 0;
}

void reset(ProllyCursor* cur) {
  for (int d = 0; d < kNodeMaxLevels && cur->levels[d].entry; ++d) releaseFrame(cur, &cur->levels[d]);
  cur->depth = 0;
  cur->state = kCursorUnpositioned;
  readAheadRestart(&cur->window);
}

// The leaf the cursor stands on, if it stands on an entry.
bool currentLeaf(const ProllyCursor* cur, ProllyHash* hash) {
  if (cur->state != kCursorOnEntry) return false;
  *hash = cur->levels[cur->depth].entry->hash;
  return true;
}

int loadRoot(ProllyCursor* cur) {
  int rc = loadNode(cur, &cur->root, &cur->levels[0].entry);
  cur->levels[0].index = 0;
  cur->depth = 0;
  return rc;
}

// Loads the child selected by the current frame's index into the next frame.
int takeChild(ProllyCursor* cur) {
  int d = cur->depth;
  // The child goes into frame d + 1, so a tree too deep for the array is reported as corrupt
  // instead of being written past its end.
  if (d > kNodeMaxLevels - 2) return SQLITE_CORRUPT;
  const ProllyNode* node = cursorNode(cur, d);
  ProllyHash child;
  std::memcpy(child.bytes, nodeValue(node, cur->levels[d].index), kProllyHashSize);
  // The next frame is overwritten without a release, so what it held must be gone already, as
  // reset and climb see to.
  cur->depth = d + 1;
  cur->levels[d + 1].index = 0;
  return loadNode(cur, &child, &cur->levels[d + 1].entry);
}

int settleAfterDescent(ProllyCursor* cur, int* empty) {
  bool isEmpty = cursorLeaf(cur)->count == 0;
  if (empty) *empty = isEmpty;
  cur->state = isEmpty ? kCursorAtEnd : kCursorOnEntry;
  return SQLITE_OK;
}

// Climbs until a frame can step in the direction; returns that frame or -1 past the root.
int climb(ProllyCursor* cur, bool forward) {
  // The frame returned stays held, as does the root frame on -1. In a node of three children,
  // index 2 cannot step forward (2 < 2 fails), index 1 can.
  int d = cur->depth;
  while (d > 0) {
    releaseFrame(cur, &cur->levels[d]);
    --d;
    const ProllyCursorFrame& f = cur->levels[d];
    bool canStep = forward ? f.index < f.entry->node.count - 1 : f.index > 0;
    if (canStep) return d;
  }
  return -1;
}

// Descends to the first (or last) leaf below the current frame. A forward step reads the leaves it is
// about to visit ahead, together, when it reaches one that is not cached and its window allows.
int descend(ProllyCursor* cur, int toLast, bool forwardStep);

int step(ProllyCursor* cur, bool forward) {
  ProllyCursorFrame& leaf = cur->levels[cur->depth];
  if (forward ? leaf.index < leaf.entry->node.count - 1 : leaf.index >= 1) {
    leaf.index += forward ? 1 : -1;
    return SQLITE_OK;
  }
  int d = climb(cur, forward);
  if (d < 0) {
    cur->depth = 0;
    cur->state = kCursorAtEnd;
    return SQLITE_OK;
  }
  // From the last entry of the first leaf under a two-child root, climb returns 0, the index goes
  // from 0 to 1 and descend lands on the second leaf's first entry. A backward step lands on the
  // last entry of the leaf before.
  cur->levels[d].index += forward ? 1 : -1;
  cur->depth = d;
  int rc = descend(cur, !forward, forward);
  if (rc == SQLITE_OK) cur->state = kCursorOnEntry;
  return rc;
}

// Inner nodes overwrite cmp on the way down, so only the leaf's comparison reaches res, with its
// sign turned: entry key 7 against search key 5 gives cmp -1 and res 1. The -1 stored at the start
// is the answer for a tree without entries.
template <typename Search>
int seekFromRoot(ProllyCursor* cur, int* res, Search search) {
  reset(cur);
  *res = -1;
  if (prollyHashIsEmpty(&cur->root)) return SQLITE_OK;
  int rc = loadRoot(cur);
  if (rc != SQLITE_OK) return rc;
  int cmp = 0;
  while (cursorNode(cur, cur->depth)->level > 0) {
    cur->levels[cur->depth].index = search(cursorNode(cur, cur->depth), &cmp);
    rc = takeChild(cur);
    if (rc != SQLITE_OK) return rc;
  }
  const ProllyNode* leaf = cursorLeaf(cur);
  if (leaf->count == 0) {
    cur->state = kCursorAtEnd;
    return SQLITE_OK;
  }
  cur->levels[cur->depth].index = search(leaf, &cmp);
  cur->state = kCursorOnEntry;
  *res = -cmp;
  return SQLITE_OK;
}

// A seek that lands on the leaf the cursor stood on (a position restored after a write) keeps a
// scan's read-ahead window; any other seek starts it again.
template <typename Search>
int seek(ProllyCursor* cur, int* res, Search search) {
  ProllyHash before, after;
  // Hash and window are copied before the seek, because reset releases the leaf and restarts the
  // window.
  const bool hadLeaf = currentLeaf(cur, &before);
  const ReadAheadWindow window = cur->window;
  const int rc = seekFromRoot(cur, res, search);
  if (rc == SQLITE_OK && hadLeaf && currentLeaf(cur, &after) && after == before) cur->window = window;
  return rc;
}

}  // namespace

void prollyCursorInit(ProllyCursor* cur, ChunkStore* store, ProllyCache* cache, const ProllyHash* root,
                      uint8_t keyFlags, uint8_t sparse) {
  // Frame entries must start null for reset to find the end of the path. A cursor that still holds
  // references has to be closed first, or zeroing loses them.
  std::memset(cur, 0, sizeof *cur);
  cur->store = store;
  cur->cache = cache;
  cur->root = *root;
  cur->keyFlags = keyFlags;
  cur->sparse = sparse;
  cur->state = kCursorUnpositioned;
}

int loadNode(ProllyCursor* cur, const ProllyHash* hash, ProllyCacheEntry** entry) {
  if (!cur->sparse) return prollyLoadNode(cur->store, cur->cache, hash, entry);
  *entry = prollyCacheLookup(cur->cache, hash);
  if (*entry) return SQLITE_OK;
  uint8_t* data = nullptr;
  int32_t declared = 0, stored = 0;
  int rc = chunkReferencedResult(chunkStoreGetSparse(cur->store, hash, &data, &declared, &stored));
  if (rc != SQLITE_OK) return rc;
  chunkStoreSettleIndex(cur->store);
  // Only a chunk stored in full goes into the cache. A short one becomes a transient entry made
  // without the cache, so a node with cut-off values is not shared through it.
  if (stored == declared)
    *entry = prollyCachePutOwned(cur->cache, hash, data, declared, &rc);
  else
    *entry = prollyCachePutTransientOwned(hash, data, declared, stored, &rc);
  return rc;
}

int descendToExtremeLeaf(ProllyCursor* cur, int toLast) { return descend(cur, toLast, false); }

namespace {

// Before a forward step loads the child at the current index of a level-1 node: reads ahead as far
// as the cursor's window allows. Chunks read ahead are whole ones, which a sparse cursor caches as
// they are too.
void readAheadBeforeLeaf(ProllyCursor* cur) {
  // The window is told of the crossing before the cache is checked, so it hears of cached leaves
  // too; only a miss asks it how many to read.
  readAheadCrossed(&cur->window);
  const ProllyNode* node = cursorNode(cur, cur->depth);
  const int from = cur->levels[cur->depth].index;
  if (prollyChildCached(cur->cache, node, from)) return;
  const int32_t leaves = readAheadLeavesOnMiss(&cur->window);
  if (leaves == 0) return;
  if (cur->singlePass) {
    scanReadAheadBefore(&cur->ahead, cur->store, cur->cache, node, from, leaves);
  } else {
    prollyReadAheadChildren(cur->store, cur->cache, node, from, leaves, false);
  }
}

int descend(ProllyCursor* cur, int toLast, bool forwardStep) {
  while (cursorNode(cur, cur->depth)->level > 0) {
    if (forwardStep && cursorNode(cur, cur->depth)->level == 1) readAheadBeforeLeaf(cur);
    int rc = takeChild(cur);
    if (rc != SQLITE_OK) return rc;
    const ProllyNode* child = cursorNode(cur, cur->depth);
    // Below the root an empty node means corruption, and toLast would turn its count into index
    // -1. The reset gives back the whole path.
    if (child->count == 0) {
      reset(cur);
      return SQLITE_CORRUPT;
    }
    cur->levels[cur->depth].index = toLast ? child->count - 1 : 0;
  }
  return SQLITE_OK;
}

}  // namespace

int prollyCursorFirst(ProllyCursor* cur, int* empty) {
  reset(cur);
  if (prollyHashIsEmpty(&cur->root)) {
    cur->state = kCursorAtEnd;
    if (empty) *empty = 1;
    return SQLITE_OK;
  }
  int rc = loadRoot(cur);
  if (rc == SQLITE_OK) rc = descendToExtremeLeaf(cur, 0);
  if (rc != SQLITE_OK) return rc;
  return settleAfterDescent(cur, empty);
}

int prollyCursorLast(ProllyCursor* cur, int* empty) {
  reset(cur);
  int rc = prollyHashIsEmpty(&cur->root) ? SQLITE_OK : loadRoot(cur);
  if (rc != SQLITE_OK) return rc;
  // An empty root hash loads nothing and leaves frame 0 null after the reset, so the null test
  // must come before the node is read.
  if (cur->levels[0].entry == nullptr || cursorNode(cur, 0)->count == 0) {
    cur->state = kCursorAtEnd;
    if (empty) *empty = 1;
    return SQLITE_OK;
  }
  cur->levels[0].index = cursorNode(cur, 0)->count - 1;
  rc = descendToExtremeLeaf(cur, 1);
  if (rc != SQLITE_OK) return rc;
  return settleAfterDescent(cur, empty);
}

int prollyCursorNext(ProllyCursor* cur) {
  if (cur->state != kCursorOnEntry) return SQLITE_MISUSE;
  return step(cur, true);
}

int prollyCursorPrev(ProllyCursor* cur) {
  if (cur->state == kCursorUnpositioned) return SQLITE_OK;
  if (cur->state == kCursorAtEnd) return prollyCursorLast(cur, nullptr);
  return step(cur, false);
}

int prollyCursorSeekInt(ProllyCursor* cur, int64_t key, int* res) {
  return seek(cur, res,
              [key](const ProllyNode* node, int* cmp) { return prollyNodeSearchInt(node, key, cmp); });
}

int prollyCursorSeekBlob(ProllyCursor* cur, const uint8_t* key, int32_t keyLength, int* res) {
  return seek(cur, res, [key, keyLength](const ProllyNode* node, int* cmp) {
    return prollyNodeSearchBlob(node, key, keyLength, cmp);
  });
}

int64_t prollyCursorIntKey(const ProllyCursor* cur) {
  return decodeIntKey(nodeKey(cursorLeaf(cur), cur->levels[cur->depth].index));
}

void prollyCursorClose(ProllyCursor* cur) {
  reset(cur);
  delete cur->ahead;
  cur->ahead = nullptr;
}

// A leaf answers with its own count. An inner node adds the counts stored for its children, so 120
// and 80 give 200 without loading either; without stored counts it recurses, holding the parent's
// reference meanwhile. After an error the count may be a partial sum.
int prollySubtreeCount(ChunkStore* store, ProllyCache* cache, const ProllyHash* root, uint64_t* count) {
  *count = 0;
  ProllyCacheEntry* entry = nullptr;
  int rc = prollyLoadNode(store, cache, root, &entry);
  if (rc != SQLITE_OK) return rc;
  const ProllyNode* node = &entry->node;
  if (node->level == 0) {
    *count = node->count;
  } else {
    for (int i = 0; i < node->count && rc == SQLITE_OK; ++i) {
      uint64_t sub = 0;
      if (nodeHasSubtreeCounts(node)) {
        sub = nodeSubtreeCount(node, i);
      } else {
        ProllyHash child;
        std::memcpy(child.bytes, nodeValue(node, i), kProllyHashSize);
        rc = prollySubtreeCount(store, cache, &child, &sub);
      }
      *count += sub;
    }
  }
  prollyCacheRelease(entry);
  return rc;
}
