#include "prolly/mutate.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "prolly/byte_order.h"
#include "prolly/node_io.h"
#include "sqlite3.h"

using namespace prolly;

namespace prolly {

int cursorSeekKey(ProllyCursor* cur, uint8_t keyFlags, const uint8_t* key, int32_t keyLength, int* res) {
  if ((keyFlags & 1) && keyLength == kIntKeySize) return prollyCursorSeekInt(cur, decodeIntKey(key), res);
  return prollyCursorSeekBlob(cur, key, keyLength, res);
}

}  // namespace prolly

namespace {

// Closes the cursor on every path out of a function.
struct ScopedCursor {
  ProllyCursor cur;
  ScopedCursor(const ProllyMutator* m, const ProllyHash* root) {
    prollyCursorInit(&cur, m->store, m->cache, root, m->keyFlags, 0);
  }
  ~ScopedCursor() { prollyCursorClose(&cur); }
};

struct ScopedBuilder {
  ProllyNodeBuilder b;
  ScopedBuilder(uint8_t level, uint8_t keyFlags) { builderStart(&b, level, keyFlags); }
  ~ScopedBuilder() { prollyNodeBuilderFree(&b); }
};

// A finished node not stored yet: freed unless written.
struct OwnedNode {
  uint8_t* data = nullptr;
  int32_t length = 0;

  OwnedNode() = default;
  OwnedNode(const OwnedNode&) = delete;
  OwnedNode& operator=(const OwnedNode&) = delete;
  ~OwnedNode() { sqlite3_free(data); }

  int write(ProllyMutator* m, ProllyHash* hash) {
    return writeOwnedNode(m->store, m->cache, std::exchange(data, nullptr), length, hash);
  }
};

const ProllyMutMapEntry* singleEdit(const ProllyMutator* m) { return &m->edits->aEntry[m->edits->aOrder[0]]; }

// An edit an in-place path can apply: an integer key of 8 bytes, an insert without zero tail.
bool editFitsInPlace(const ProllyMutator* m, const ProllyMutMapEntry* e) {
  if (e->op == kMutInsert && e->nZeroTail != 0) return false;
  return !(m->keyFlags & 1) || e->nKey == kIntKeySize;
}

// The common preconditions of the single-edit paths.
bool singleEditApplies(const ProllyMutator* m, uint8_t op) {
  if (prollyHashIsEmpty(&m->root) || m->edits->nEntry != 1) return false;
  const ProllyMutMapEntry* e = singleEdit(m);
  return e->op == op && editFitsInPlace(m, e);
}

// Whether the rewritten leaf must end exactly at a chunk boundary: it is not the tree's last leaf,
// or it is the only child of the root (the chunker puts a single-child root above a leaf only when
// that leaf ends a chunk; a leaf that stops ending one must become the root itself).
int leafMustEndChunk(const ProllyCursor* cur) {
  if (cur->depth == 1 && cursorNode(cur, 0)->count == 1) return 1;
  for (int k = 0; k < cur->depth; ++k)
    if (cur->levels[k].index != cursorNode(cur, k)->count - 1) return 1;
  return 0;
}

int sign(int delta) { return delta > 0 ? 1 : (delta < 0 ? -1 : 0); }

// Leaf with entry i's value replaced: patched in a copy when the length is unchanged, else rebuilt
// with the boundary proof. Not stored yet.
int prepareReplacedLeaf(ProllyMutator* m, ProllyCursor* cur, const ProllyMutMapEntry* e, OwnedNode* out) {
  const ProllyNode* leaf = cursorLeaf(cur);
  int i = cur->levels[cur->depth].index;
  bool sameLength = nodeValLength(leaf, i) == e->nVal;
  if (sameLength) {
    if (uint8_t* copy = copyNodeData(leaf)) {
      if (e->nVal > 0) std::memcpy(copy + (nodeValue(leaf, i) - leaf->data), e->pVal, size_t(e->nVal));
      out->data = copy;
      out->length = int32_t(leaf->declaredLength);
      return SQLITE_OK;
    }
  }
  ScopedBuilder sb(0, m->keyFlags);
  for (int j = 0; j < leaf->count; ++j) {
    int rc = j == i ? builderAddCore(&sb.b, e->pKey, e->nKey, e->pVal, e->nVal, 0, 0)
                    : appendNodeEntryToBuilder(&sb.b, leaf, j, 0);
    if (rc != SQLITE_OK) return rc;
  }
  if (sameLength) return finishBuilderNode(&sb.b, &out->data, &out->length);
  return finishCanonicalNode(&sb.b, leafMustEndChunk(cur), &out->data, &out->length);
}

int replaceInLeaf(ProllyMutator* m, ProllyCursor* cur, const ProllyMutMapEntry* e, ProllyHash* hash) {
  OwnedNode leaf;
  int rc = prepareReplacedLeaf(m, cur, e, &leaf);
  return rc == SQLITE_OK ? leaf.write(m, hash) : rc;
}

// Leaf with the edit placed before entry `before` (in its place when `replaces`) and entry `skip`
// left out (-1: none), proven to be the chunk the chunker would cut. Not stored yet.
int prepareRebuiltLeaf(ProllyMutator* m, ProllyCursor* cur, const ProllyMutMapEntry* insert, int before,
                       bool replaces, int skip, OwnedNode* out) {
  const ProllyNode* leaf = cursorLeaf(cur);
  ScopedBuilder sb(0, m->keyFlags);
  for (int j = 0; j < leaf->count; ++j) {
    int rc = SQLITE_OK;
    const bool placed = insert != nullptr && j == before;
    if (placed) rc = builderAddCore(&sb.b, insert->pKey, insert->nKey, insert->pVal, insert->nVal, 0, 0);
    if (rc == SQLITE_OK && j != skip && !(placed && replaces)) rc = appendNodeEntryToBuilder(&sb.b, leaf, j, 0);
    if (rc != SQLITE_OK) return rc;
  }
  return finishCanonicalNode(&sb.b, leafMustEndChunk(cur), &out->data, &out->length);
}

// Leaf with the edit inserted before entry `before`, or with entry `skip` removed.
int rebuildLeafWith(ProllyMutator* m, ProllyCursor* cur, const ProllyMutMapEntry* insert, int before,
                    int skip, ProllyHash* hash) {
  OwnedNode leaf;
  int rc = prepareRebuiltLeaf(m, cur, insert, before, false, skip, &leaf);
  return rc == SQLITE_OK ? leaf.write(m, hash) : rc;
}

// An entry a rebuilt internal node takes: in place of the entry at `index`, or appended when
// `index` is the node's count.
struct ChildEntry {
  int index;
  const uint8_t* key;
  int32_t keyLength;
  ProllyHash child;
  uint64_t count;
};

// Rebuilds an internal node with all its entries and counts, the given entries (in index order)
// put in.
int rebuildInternal(ProllyMutator* m, const ProllyNode* node, const ChildEntry* entries, int entryCount,
                    ProllyHash* hash) {
  ScopedBuilder sb(node->level, m->keyFlags);
  int next = 0;
  for (int j = 0; j <= node->count; ++j) {
    int rc = SQLITE_OK;
    if (next < entryCount && entries[next].index == j) {
      const ChildEntry& e = entries[next++];
      rc = builderAddCore(&sb.b, e.key, e.keyLength, e.child.bytes, kChildHashSize, e.count, 1);
    } else if (j < node->count) {
      uint64_t sub = 0;
      rc = parentChildSubtreeCount(m->store, m->cache, node, j, &sub);
      if (rc == SQLITE_OK) rc = appendNodeEntryToBuilder(&sb.b, node, j, sub);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return writeBuilderNode(m->store, m->cache, &sb.b, hash);
}

// A child of an internal node given a new address; its subtree count moves by the sign of delta.
struct ChildUpdate {
  int index;
  ProllyHash hash;
  int delta;
};

// At most two children change in one node: a one-edit spine, or the node where a pair's spines meet.
constexpr int kMaxChildUpdates = 2;

// Patches the children's hashes and counts in a copy of a fully stored node with counts; false when
// no copy could be made.
int patchSpineNode(ProllyMutator* m, const ProllyNode* node, const ChildUpdate* updates, int updateCount,
                   ProllyHash* hash, bool* patched) {
  *patched = false;
  if (!nodeHasSubtreeCounts(node)) return SQLITE_OK;
  uint8_t* copy = copyNodeData(node);
  if (copy == nullptr) return SQLITE_OK;
  for (int u = 0; u < updateCount; ++u) {
    const ChildUpdate& update = updates[u];
    uint64_t count = nodeSubtreeCount(node, update.index);
    if (nodeValLength(node, update.index) != kChildHashSize || (update.delta < 0 && count == 0)) {
      sqlite3_free(copy);
      return SQLITE_CORRUPT;
    }
    std::memcpy(copy + (nodeValue(node, update.index) - node->data), update.hash.bytes, kProllyHashSize);
    encodeFixed64(copy + (node->subtreeCounts - node->data) + kSubtreeCountSize * update.index,
                  count + sign(update.delta));
  }
  *patched = true;
  return writeOwnedNode(m->store, m->cache, copy, int32_t(node->declaredLength), hash);
}

// The node with its children updated (in index order): patched in a copy where it can be, else
// rebuilt with counts.
int updateChildren(ProllyMutator* m, const ProllyNode* node, const ChildUpdate* updates, int updateCount,
                   ProllyHash* hash) {
  assert(updateCount <= kMaxChildUpdates);
  bool patched = false;
  int rc = patchSpineNode(m, node, updates, updateCount, hash, &patched);
  if (rc != SQLITE_OK || patched) return rc;
  ChildEntry entries[kMaxChildUpdates];
  for (int u = 0; u < updateCount; ++u) {
    const ChildUpdate& update = updates[u];
    uint64_t count = 0;
    rc = parentChildSubtreeCount(m->store, m->cache, node, update.index, &count);
    if (rc != SQLITE_OK) return rc;
    if (update.delta < 0 && count == 0) return SQLITE_CORRUPT;
    entries[u] = {update.index, nodeKey(node, update.index), nodeKeyLength(node, update.index), update.hash,
                  count + sign(update.delta)};
  }
  return rebuildInternal(m, node, entries, updateCount, hash);
}

// Rewrites the nodes of the cursor's frames `from` down to `to` above a rewritten child, whose new
// address *hash is; on return *hash is the address of the node at `to`.
int rewriteSpineFrames(ProllyMutator* m, ProllyCursor* cur, int from, int to, ProllyHash* hash, int delta) {
  for (int k = from; k >= to; --k) {
    const ChildUpdate update = {cur->levels[k].index, *hash, delta};
    int rc = updateChildren(m, cursorNode(cur, k), &update, 1, hash);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Step 5 of the append path: the right-edge nodes from frame `from` down to the root, each with its
// last entry replaced by (key, new child, count + 1).
int rewriteRightEdge(ProllyMutator* m, ProllyCursor* cur, int from, const ProllyMutMapEntry* e,
                     ProllyHash* hash) {
  for (int k = from; k >= 0; --k) {
    const ProllyNode* node = cursorNode(cur, k);
    int last = node->count - 1;
    uint64_t count = 0;
    int rc = parentChildSubtreeCount(m->store, m->cache, node, last, &count);
    const ChildEntry replaced = {last, e->pKey, e->nKey, *hash, count + 1};
    if (rc == SQLITE_OK) rc = rebuildInternal(m, node, &replaced, 1, hash);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Whether a node ends a chunk at its last entry; *running receives the node's size.
bool lastEntryEndsChunk(const ProllyNode* node, int64_t* running) {
  *running = 0;
  bool boundary = false;
  for (int i = 0; i < node->count; ++i) {
    int64_t size = nodeEntrySize(node, i);
    *running += size;
    if (i == node->count - 1)
      boundary = chunkBoundary(i + 1, *running, size, nodeKey(node, i), nodeKeyLength(node, i), node->level);
  }
  return boundary;
}

int buildFromEmpty(ProllyMutator* m) {
  ProllyChunker c{};
  c.store = m->store;
  c.cache = m->cache;
  c.keyFlags = m->keyFlags;
  c.leavesUncached = 1;
  int rc = SQLITE_OK;
  for (int32_t p = 0; p < m->edits->nEntry && rc == SQLITE_OK; ++p) {
    const ProllyMutMapEntry* e = &m->edits->aEntry[m->edits->aOrder[p]];
    if (e->op == kMutInsert) rc = addToLevel(&c, 0, e->pKey, e->nKey, e->pVal, e->nVal, e->nZeroTail, 0);
  }
  if (rc == SQLITE_OK) rc = prollyChunkerFinish(&c);
  if (rc == SQLITE_OK) m->newRoot = c.root;
  prollyChunkerFree(&c);
  return rc;
}

}  // namespace

int parentChildSubtreeCount(ChunkStore* store, ProllyCache* cache, const ProllyNode* node, int index,
                            uint64_t* count) {
  if (nodeHasSubtreeCounts(node)) {
    *count = nodeSubtreeCount(node, index);
    return SQLITE_OK;
  }
  ProllyHash child;
  childHashOf(node, index, &child);
  return prollySubtreeCount(store, cache, &child, count);
}

int nodeAppendState(const ProllyNode* node, const uint8_t* key, int32_t keyLength, int32_t valueLength,
                    int* lastIsBoundary, int* newIsBoundary) {
  int64_t running = 0;
  *lastIsBoundary = lastEntryEndsChunk(node, &running);
  int64_t size = int64_t(keyLength) + valueLength + 8 + (node->level > 0 ? 8 : 0);
  *newIsBoundary = chunkBoundary(node->count + 1, running + size, size, key, keyLength, node->level);
  return *newIsBoundary;
}

int appendWouldSplitNode(const ProllyNode* node, const uint8_t* key, int32_t keyLength) {
  int last = 0, next = 0;
  return nodeAppendState(node, key, keyLength, kChildHashSize, &last, &next);
}

int rewriteAncestorSpine(ProllyMutator* m, ProllyCursor* cur, int leafDepth, ProllyHash* childHash,
                         int delta) {
  return rewriteSpineFrames(m, cur, leafDepth - 1, 0, childHash, delta);
}

int tryInsertOrReplaceSingleNoRechunk(ProllyMutator* m) {
  if (!singleEditApplies(m, kMutInsert)) return SQLITE_NOTFOUND;
  const ProllyMutMapEntry* e = singleEdit(m);
  ScopedCursor sc(m, &m->root);
  ProllyCursor* cur = &sc.cur;
  int res = 0;
  int rc = cursorSeekKey(cur, m->keyFlags, e->pKey, e->nKey, &res);
  if (rc != SQLITE_OK) return rc;
  if (cur->state != kCursorOnEntry) return SQLITE_NOTFOUND;
  ProllyHash hash;
  int delta = 0;
  if (res == 0) {
    rc = replaceInLeaf(m, cur, e, &hash);
  } else {
    // Keys beyond the tree's last key belong to the append path.
    if (res < 0) return SQLITE_NOTFOUND;
    rc = rebuildLeafWith(m, cur, e, cur->levels[cur->depth].index, -1, &hash);
    delta = 1;
  }
  if (rc == SQLITE_OK) rc = rewriteAncestorSpine(m, cur, cur->depth, &hash, delta);
  if (rc == SQLITE_OK) m->newRoot = hash;
  return rc;
}

int tryDeleteSingleNoRechunk(ProllyMutator* m) {
  if (!singleEditApplies(m, kMutDelete)) return SQLITE_NOTFOUND;
  const ProllyMutMapEntry* e = singleEdit(m);
  ScopedCursor sc(m, &m->root);
  ProllyCursor* cur = &sc.cur;
  int res = 0;
  int rc = cursorSeekKey(cur, m->keyFlags, e->pKey, e->nKey, &res);
  if (rc != SQLITE_OK) return rc;
  if (cur->state != kCursorOnEntry || res != 0) return SQLITE_NOTFOUND;
  const ProllyNode* leaf = cursorLeaf(cur);
  int i = cur->levels[cur->depth].index;
  // The leaf's last key would change, or the leaf would vanish.
  if (i == leaf->count - 1 || leaf->count < 2) return SQLITE_NOTFOUND;
  ProllyHash hash;
  rc = rebuildLeafWith(m, cur, nullptr, -1, i, &hash);
  if (rc == SQLITE_OK) rc = rewriteAncestorSpine(m, cur, cur->depth, &hash, -1);
  if (rc == SQLITE_OK) m->newRoot = hash;
  return rc;
}

int tryAppendSingleNoRechunk(ProllyMutator* m) {
  if (!singleEditApplies(m, kMutInsert)) return SQLITE_NOTFOUND;
  const ProllyMutMapEntry* e = singleEdit(m);
  ScopedCursor sc(m, &m->root);
  ProllyCursor* cur = &sc.cur;
  int empty = 0;
  int rc = prollyCursorLast(cur, &empty);
  if (rc != SQLITE_OK) return rc;
  if (empty || cur->state != kCursorOnEntry) return SQLITE_NOTFOUND;
  const ProllyNode* leaf = cursorLeaf(cur);
  int last = leaf->count - 1;
  if (compareKeys(e->pKey, e->nKey, nodeKey(leaf, last), nodeKeyLength(leaf, last)) <= 0)
    return SQLITE_NOTFOUND;
  int d = cur->depth;
  // A single-child root exists only because its child ends a chunk; a new last key may change
  // that, and then the child must become the root: left to the streaming merge.
  if (d > 0 && cursorNode(cur, 0)->count == 1) return SQLITE_NOTFOUND;
  int lastIsBoundary = 0, newIsBoundary = 0;
  nodeAppendState(leaf, e->pKey, e->nKey, e->nVal, &lastIsBoundary, &newIsBoundary);
  ProllyHash hash;
  if (lastIsBoundary) {
    for (int k = 1; k < d; ++k)
      if (int64_t size; lastEntryEndsChunk(cursorNode(cur, k), &size)) return SQLITE_NOTFOUND;
    if (d >= 1 && appendWouldSplitNode(cursorNode(cur, d - 1), e->pKey, e->nKey)) return SQLITE_NOTFOUND;
    ProllyHash newLeaf;
    {
      ScopedBuilder sb(0, m->keyFlags);
      rc = builderAddCore(&sb.b, e->pKey, e->nKey, e->pVal, e->nVal, 0, 0);
      if (rc == SQLITE_OK) rc = writeBuilderNode(m->store, m->cache, &sb.b, &newLeaf);
      if (rc != SQLITE_OK) return rc;
    }
    if (d == 0) {
      ScopedBuilder sb(1, m->keyFlags);
      rc = builderAddCore(&sb.b, nodeKey(leaf, last), nodeKeyLength(leaf, last), m->root.bytes,
                          kChildHashSize, leaf->count, 1);
      if (rc == SQLITE_OK) rc = builderAddCore(&sb.b, e->pKey, e->nKey, newLeaf.bytes, kChildHashSize, 1, 1);
      if (rc == SQLITE_OK) rc = writeBuilderNode(m->store, m->cache, &sb.b, &hash);
      if (rc == SQLITE_OK) m->newRoot = hash;
      return rc;
    }
    const ProllyNode* parent = cursorNode(cur, d - 1);
    const ChildEntry appended = {parent->count, e->pKey, e->nKey, newLeaf, 1};
    rc = rebuildInternal(m, parent, &appended, 1, &hash);
    if (rc == SQLITE_OK) rc = rewriteRightEdge(m, cur, d - 2, e, &hash);
  } else {
    if (newIsBoundary) return SQLITE_NOTFOUND;
    ScopedBuilder sb(0, m->keyFlags);
    for (int j = 0; j < leaf->count && rc == SQLITE_OK; ++j) rc = appendNodeEntryToBuilder(&sb.b, leaf, j, 0);
    if (rc == SQLITE_OK) rc = builderAddCore(&sb.b, e->pKey, e->nKey, e->pVal, e->nVal, 0, 0);
    if (rc == SQLITE_OK) rc = writeBuilderNode(m->store, m->cache, &sb.b, &hash);
    if (rc == SQLITE_OK) rc = rewriteRightEdge(m, cur, d - 1, e, &hash);
  }
  if (rc == SQLITE_OK) m->newRoot = hash;
  return rc;
}

// Both edits are sought in the tree as it is, so that a leaf or an ancestor they share is written
// once, with both changes, rather than once per edit. The result is the tree the delete and then the
// insert give on their own paths; no leaf is stored before both are proven.
int tryDeleteInsertPair(ProllyMutator* m) {
  ProllyMutMap* edits = m->edits;
  if (prollyHashIsEmpty(&m->root) || edits->nEntry != 2) return SQLITE_NOTFOUND;
  const ProllyMutMapEntry* first = &edits->aEntry[edits->aOrder[0]];
  const ProllyMutMapEntry* second = &edits->aEntry[edits->aOrder[1]];
  if (first->op == second->op) return SQLITE_NOTFOUND;
  const ProllyMutMapEntry* del = first->op == kMutDelete ? first : second;
  const ProllyMutMapEntry* ins = first->op == kMutDelete ? second : first;
  if (!editFitsInPlace(m, del) || !editFitsInPlace(m, ins)) return SQLITE_NOTFOUND;
  ScopedCursor deleting(m, &m->root), inserting(m, &m->root);
  ProllyCursor* dc = &deleting.cur;
  ProllyCursor* ic = &inserting.cur;
  int res = 0;
  int rc = cursorSeekKey(dc, m->keyFlags, del->pKey, del->nKey, &res);
  if (rc != SQLITE_OK) return rc;
  if (dc->state != kCursorOnEntry || res != 0) return SQLITE_NOTFOUND;
  const int depth = dc->depth;
  const int removed = dc->levels[depth].index;
  // The leaf's last key would change, or the leaf would vanish.
  if (removed == cursorLeaf(dc)->count - 1 || cursorLeaf(dc)->count < 2) return SQLITE_NOTFOUND;
  rc = cursorSeekKey(ic, m->keyFlags, ins->pKey, ins->nKey, &res);
  if (rc != SQLITE_OK) return rc;
  // Keys beyond the tree's last key belong to the append path.
  if (ic->state != kCursorOnEntry || res < 0) return SQLITE_NOTFOUND;
  const bool replaces = res == 0;
  const int placed = ic->levels[depth].index;
  const int insertDelta = replaces ? 0 : 1;
  int meet = 0;  // the deepest frame whose node both paths pass through
  while (meet < depth && dc->levels[meet].index == ic->levels[meet].index) ++meet;
  ProllyHash hash;
  if (meet == depth) {
    OwnedNode leaf;
    rc = prepareRebuiltLeaf(m, ic, ins, placed, replaces, removed, &leaf);
    if (rc == SQLITE_OK) rc = leaf.write(m, &hash);
    if (rc == SQLITE_OK) rc = rewriteAncestorSpine(m, dc, depth, &hash, insertDelta - 1);
    if (rc == SQLITE_OK) m->newRoot = hash;
    return rc;
  }
  OwnedNode deletedLeaf, insertedLeaf;
  rc = prepareRebuiltLeaf(m, dc, nullptr, -1, false, removed, &deletedLeaf);
  if (rc == SQLITE_OK) {
    rc = replaces ? prepareReplacedLeaf(m, ic, ins, &insertedLeaf)
                  : prepareRebuiltLeaf(m, ic, ins, placed, false, -1, &insertedLeaf);
  }
  ChildUpdate updates[kMaxChildUpdates] = {{dc->levels[meet].index, {}, -1},
                                           {ic->levels[meet].index, {}, insertDelta}};
  if (rc == SQLITE_OK) rc = deletedLeaf.write(m, &updates[0].hash);
  if (rc == SQLITE_OK) rc = insertedLeaf.write(m, &updates[1].hash);
  if (rc == SQLITE_OK) rc = rewriteSpineFrames(m, dc, depth - 1, meet + 1, &updates[0].hash, -1);
  if (rc == SQLITE_OK) rc = rewriteSpineFrames(m, ic, depth - 1, meet + 1, &updates[1].hash, insertDelta);
  if (rc != SQLITE_OK) return rc;
  if (updates[1].index < updates[0].index) std::swap(updates[0], updates[1]);
  rc = updateChildren(m, cursorNode(dc, meet), updates, kMaxChildUpdates, &hash);
  if (rc == SQLITE_OK) rc = rewriteSpineFrames(m, dc, meet - 1, 0, &hash, insertDelta - 1);
  if (rc == SQLITE_OK) m->newRoot = hash;
  return rc;
}

int prollyMutateFlush(ProllyMutator* m) {
  m->pathTaken = ProllyFlushPath::kNone;
  if (m->edits->nEntry == 0) {
    m->newRoot = m->root;
    m->pathTaken = ProllyFlushPath::kNoEdits;
    return SQLITE_OK;
  }
  int rc = ensureOrder(m->edits);
  if (rc != SQLITE_OK) return rc;
  if (prollyHashIsEmpty(&m->root)) {
    rc = buildFromEmpty(m);
    if (rc == SQLITE_OK) m->pathTaken = ProllyFlushPath::kBuildFromEmpty;
    return rc;
  }
  struct Path {
    int (*run)(ProllyMutator*);
    ProllyFlushPath name;
  };
  static constexpr Path kPaths[] = {
      {tryInsertOrReplaceSingleNoRechunk, ProllyFlushPath::kSingleInsertOrReplace},
      {tryAppendSingleNoRechunk, ProllyFlushPath::kAppend},
      {tryDeleteSingleNoRechunk, ProllyFlushPath::kSingleDelete},
      {tryDeleteInsertPair, ProllyFlushPath::kDeleteInsertPair},
      {tryBatchReplace, ProllyFlushPath::kBatchReplace},
      {streamingMerge, ProllyFlushPath::kStreamingMerge},
  };
  for (const Path& path : kPaths) {
    rc = path.run(m);
    if (rc == SQLITE_NOTFOUND && path.name != ProllyFlushPath::kStreamingMerge) continue;
    if (rc == SQLITE_OK) m->pathTaken = path.name;
    return rc;
  }
  return rc;
}

namespace {

// Flushes a temporary sorted map holding the one edit that `record` puts into it.
template <typename Record>
int mutateOne(ChunkStore* store, ProllyCache* cache, const ProllyHash* root, uint8_t keyFlags,
              ProllyHash* newRoot, Record record) {
  ProllyMutMap map;
  prollyMutMapInit(&map, keyFlags & 1, 1);
  int rc = record(&map);
  if (rc == SQLITE_OK) {
    ProllyMutator m{};
    m.store = store;
    m.cache = cache;
    m.root = *root;
    m.edits = &map;
    m.keyFlags = keyFlags;
    rc = prollyMutateFlush(&m);
    if (rc == SQLITE_OK) *newRoot = m.newRoot;
  }
  prollyMutMapFree(&map);
  return rc;
}

}  // namespace

int prollyMutateInsert(ChunkStore* store, ProllyCache* cache, const ProllyHash* root, uint8_t keyFlags,
                       const uint8_t* key, int32_t keyLength, int64_t intKey, const uint8_t* value,
                       int32_t valueLength, ProllyHash* newRoot) {
  return mutateOne(store, cache, root, keyFlags, newRoot, [&](ProllyMutMap* map) {
    return prollyMutMapInsert(map, key, keyLength, intKey, value, valueLength);
  });
}

int prollyMutateDelete(ChunkStore* store, ProllyCache* cache, const ProllyHash* root, uint8_t keyFlags,
                       const uint8_t* key, int32_t keyLength, int64_t intKey, ProllyHash* newRoot) {
  return mutateOne(store, cache, root, keyFlags, newRoot,
                   [&](ProllyMutMap* map) { return prollyMutMapDelete(map, key, keyLength, intKey); });
}
