#include "prolly/tree_merge.h"

#include <cstring>

#include "prolly/byte_order.h"
#include "prolly/chunker.h"
#include "prolly/cursor.h"
#include "prolly/mutate.h"
#include "prolly/node_io.h"
#include "prolly/tree_diff.h"
#include "prolly/value_equality.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

// Returned by the walk on a conflict: the merge declines.
constexpr int kConflict = SQLITE_DONE;
constexpr int kSides = 3;  // base, ours, theirs, in this order
constexpr int kBase = 0, kOurs = 1, kTheirs = 2;

// A node read straight from the store, freed with its owner.
struct FetchedNode {
  ProllyNode node{};
  uint8_t* data = nullptr;
  ~FetchedNode() { sqlite3_free(data); }
};

int fetchThree(ChunkStore* store, ProllyCache* cache, const ProllyHash* hashes, FetchedNode* nodes) {
  for (int s = 0; s < kSides; ++s) {
    const int rc = prollyFetchNodeCached(store, cache, &hashes[s], &nodes[s].node, &nodes[s].data);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

bool sameLevel(const FetchedNode* nodes) {
  return nodes[kBase].node.level == nodes[kOurs].node.level && nodes[kBase].node.level == nodes[kTheirs].node.level;
}

// The entries of one side as the sorted merge reads them: a leaf by index or a cursor.
struct LeafSide {
  const ProllyNode* node;
  int index = 0;
  bool left() const { return index < node->count; }
  const uint8_t* key(int32_t* n) const {
    *n = nodeKeyLength(node, index);
    return nodeKey(node, index);
  }
  const uint8_t* value(int32_t* n) const {
    *n = nodeValLength(node, index);
    return nodeValue(node, index);
  }
  int advance() {
    ++index;
    return SQLITE_OK;
  }
};

// A cursor's entries up to an optional last key.
struct CursorSide {
  ProllyCursor cur;
  const uint8_t* endKey = nullptr;
  int32_t endLength = 0;
  CursorSide() { std::memset(&cur, 0, sizeof cur); }
  ~CursorSide() { prollyCursorClose(&cur); }
  bool left() const {
    if (cur.state != kCursorOnEntry) return false;
    int32_t n = 0;
    const uint8_t* k = key(&n);
    return endKey == nullptr || compareKeys(k, n, endKey, endLength) <= 0;
  }
  const uint8_t* key(int32_t* n) const {
    const ProllyNode* leaf = cursorLeaf(&cur);
    const int i = cur.levels[cur.depth].index;
    *n = nodeKeyLength(leaf, i);
    return nodeKey(leaf, i);
  }
  const uint8_t* value(int32_t* n) const {
    const uint8_t* v = nullptr;
    prollyCursorValue(&cur, &v, n);
    return v;
  }
  int advance() { return prollyCursorNext(&cur); }
};

bool chunkerOpenBelow(const ProllyChunker* c, int level) {
  for (int l = 0; l < level && l < c->levelsInUse; ++l)
    if (c->levels[l].entries > 0) return true;
  return false;
}

// Marks the sides whose key is the smallest; on equal keys every such side stays present.
void fmSelectMinKey(ProllyMergeSideKey* sides, int* minimum) {
  *minimum = -1;
  for (int s = 0; s < kSides; ++s) {
    if (!sides[s].present) continue;
    if (*minimum < 0 ||
        compareKeys(sides[s].pKey, sides[s].nKey, sides[*minimum].pKey, sides[*minimum].nKey) < 0)
      *minimum = s;
  }
  if (*minimum < 0) return;
  const ProllyMergeSideKey& m = sides[*minimum];
  for (int s = 0; s < kSides; ++s) {
    if (sides[s].present && compareKeys(sides[s].pKey, sides[s].nKey, m.pKey, m.nKey) != 0) sides[s].present = 0;
  }
}

struct SideValue {
  bool present;
  const uint8_t* bytes;
  int32_t length;
};

// Decides the merged row of one key from the values of the sides that hold it; kConflict when the
// two sides changed it differently.
int fmResolveAndEmit(ProllyChunker* chunker, const uint8_t* key, int32_t nKey, const SideValue* v) {
  auto same = [&](int a, int b, int* out) {
    return prollyValuesSame(key, nKey, chunker->keyFlags, v[a].bytes, v[a].length, v[b].bytes, v[b].length, out);
  };
  auto emit = [&](int s) { return addToLevel(chunker, 0, key, nKey, v[s].bytes, v[s].length, 0, 0); };
  const bool b = v[kBase].present, o = v[kOurs].present, t = v[kTheirs].present;
  int rc = SQLITE_OK;
  if (b && o && t) {
    int oursSame = 0, theirsSame = 0, sidesSame = 0;
    rc = same(kBase, kOurs, &oursSame);
    if (rc == SQLITE_OK) rc = same(kBase, kTheirs, &theirsSame);
    if (rc != SQLITE_OK) return rc;
    if (oursSame) return emit(theirsSame ? kBase : kTheirs);
    if (theirsSame) return emit(kOurs);
    rc = same(kOurs, kTheirs, &sidesSame);
    if (rc != SQLITE_OK) return rc;
    return sidesSame ? emit(kOurs) : kConflict;
  }
  if (b && (o || t)) {  // one side deleted the key: fine only when the other left it as it was
    int unchanged = 0;
    rc = same(kBase, o ? kOurs : kTheirs, &unchanged);
    if (rc != SQLITE_OK) return rc;
    return unchanged ? SQLITE_OK : kConflict;
  }
  if (b) return SQLITE_OK;  // both deleted it
  if (o && t) {
    int sidesSame = 0;
    rc = same(kOurs, kTheirs, &sidesSame);
    if (rc != SQLITE_OK) return rc;
    return sidesSame ? emit(kOurs) : kConflict;
  }
  return emit(o ? kOurs : kTheirs);
}

// The three-way merge of three sorted entry streams.
template <typename Side>
int mergeSorted(ProllyChunker* chunker, Side* sides) {
  for (;;) {
    ProllyMergeSideKey keys[kSides];
    bool any = false;
    for (int s = 0; s < kSides; ++s) {
      keys[s] = ProllyMergeSideKey{};
      keys[s].present = sides[s].left();
      if (keys[s].present) keys[s].pKey = sides[s].key(&keys[s].nKey);
      any = any || keys[s].present;
    }
    if (!any) return SQLITE_OK;
    int minimum = 0;
    fmSelectMinKey(keys, &minimum);
    SideValue values[kSides];
    for (int s = 0; s < kSides; ++s) {
      values[s] = SideValue{keys[s].present != 0, nullptr, 0};
      if (values[s].present) values[s].bytes = sides[s].value(&values[s].length);
    }
    int rc = fmResolveAndEmit(chunker, keys[minimum].pKey, keys[minimum].nKey, values);
    for (int s = 0; s < kSides && rc == SQLITE_OK; ++s)
      if (keys[s].present) rc = sides[s].advance();
    if (rc != SQLITE_OK) return rc;
  }
}

int fmMergeLeaves(ProllyChunker* chunker, const FetchedNode* nodes) {
  LeafSide sides[kSides] = {{&nodes[kBase].node}, {&nodes[kOurs].node}, {&nodes[kTheirs].node}};
  return mergeSorted(chunker, sides);
}

// A key inside a node of the walk, or none.
struct NodeKey {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
};

NodeKey keyAt(const ProllyNode* node, int i) { return {nodeKey(node, i), nodeKeyLength(node, i)}; }

// Merges the entries of the three subtrees after the bound key (from the first without one) up to
// and including the end key (to the last without one).
int fmCursorRecover(const ProllyFastMergeCtx* ctx, ProllyChunker* chunker, const ProllyHash* hashes, NodeKey bound,
                    NodeKey end) {
  CursorSide sides[kSides];
  for (int s = 0; s < kSides; ++s) {
    sides[s].endKey = end.bytes;
    sides[s].endLength = end.length;
    prollyCursorInit(&sides[s].cur, ctx->pStore, ctx->pCache, &hashes[s], ctx->keyFlags, 0);
    const int rc = cursorStartAfter(&sides[s].cur, bound.bytes, bound.length);
    if (rc != SQLITE_OK) return rc;
  }
  return mergeSorted(chunker, sides);
}

int emitChildWhole(const ProllyFastMergeCtx* ctx, ProllyChunker* chunker, const ProllyNode* node, int i);

// Adds a subtree's entries one level down: a leaf's rows, or each child of an internal node, whole
// again as soon as the chunker is back at a boundary below it. Re-chunking row by row only until
// the boundaries line up keeps the work to a node or two per level, not the whole subtree.
int fmEmitSubtreeRows(const ProllyFastMergeCtx* ctx, ProllyChunker* chunker, const ProllyHash* hash) {
  FetchedNode fetched;
  int rc = prollyFetchNodeCached(ctx->pStore, ctx->pCache, hash, &fetched.node, &fetched.data);
  const ProllyNode* node = &fetched.node;
  for (int i = 0; rc == SQLITE_OK && i < node->count; ++i) {
    if (node->level == 0) {
      rc = addToLevel(chunker, 0, nodeKey(node, i), nodeKeyLength(node, i), nodeValue(node, i),
                      nodeValLength(node, i), 0, 0);
    } else {
      rc = emitChildWhole(ctx, chunker, node, i);
    }
  }
  return rc;
}

// Puts child i of the node into the merged tree: as one entry when the chunker stands at a boundary
// below the node's level, else entry by entry (a finished subtree cannot follow entries of an
// unfinished lower node).
int emitChildWhole(const ProllyFastMergeCtx* ctx, ProllyChunker* chunker, const ProllyNode* node, int i) {
  ProllyHash child;
  childHashOf(node, i, &child);
  if (chunkerOpenBelow(chunker, node->level)) return fmEmitSubtreeRows(ctx, chunker, &child);
  uint64_t count = 0;
  const int rc = parentChildSubtreeCount(ctx->pStore, ctx->pCache, node, i, &count);
  if (rc != SQLITE_OK) return rc;
  return addToLevel(chunker, node->level, nodeKey(node, i), nodeKeyLength(node, i), child.bytes, kChildHashSize, 0,
                    count);
}

// Positions of the walk in the three nodes.
struct ChildIndex {
  int at[kSides] = {0, 0, 0};
  bool left(const FetchedNode* nodes) const {
    for (int s = 0; s < kSides; ++s)
      if (at[s] >= nodes[s].node.count) return false;
    return true;
  }
  NodeKey key(const FetchedNode* nodes, int s) const { return keyAt(&nodes[s].node, at[s]); }
};

int compareNodeKeys(NodeKey a, NodeKey b) { return compareKeys(a.bytes, a.length, b.bytes, b.length); }

// Moves the sides with smaller keys on until the three keys are equal (true) or a node runs out.
bool realign(const FetchedNode* nodes, ChildIndex* index) {
  while (index->left(nodes)) {
    int greatest = kBase;
    for (int s = kOurs; s < kSides; ++s)
      if (compareNodeKeys(index->key(nodes, s), index->key(nodes, greatest)) > 0) greatest = s;
    bool aligned = true;
    for (int s = 0; s < kSides; ++s) {
      if (compareNodeKeys(index->key(nodes, s), index->key(nodes, greatest)) < 0) {
        index->at[s]++;
        aligned = false;
      }
    }
    if (aligned) return true;
  }
  return false;
}

int fmWalkInterior(const ProllyFastMergeCtx* ctx, ProllyChunker* chunker, const FetchedNode* nodes,
                   const ProllyHash* hashes);

// Both sides changed child i: merge the three children.
int mergeChildren(const ProllyFastMergeCtx* ctx, ProllyChunker* chunker, const ProllyHash* children) {
  FetchedNode fetched[kSides];
  int rc = fetchThree(ctx->pStore, ctx->pCache, children, fetched);
  if (rc != SQLITE_OK) return rc;
  if (!sameLevel(fetched)) return kConflict;
  return fetched[kBase].node.level > 0 ? fmWalkInterior(ctx, chunker, fetched, children)
                                       : fmMergeLeaves(chunker, fetched);
}

// Children are taken in aligned triples (equal keys, so equal key ranges). Where the boundaries stop
// lining up, the span up to the next key that ends a child in all three nodes goes through the
// sorted merge, and the walk goes on after it.
int fmWalkInterior(const ProllyFastMergeCtx* ctx, ProllyChunker* chunker, const FetchedNode* nodes,
                   const ProllyHash* hashes) {
  ChildIndex index;
  NodeKey agreed;  // the last key that ended a child in all three nodes
  while (index.left(nodes)) {
    ChildIndex next = index;
    if (!realign(nodes, &next)) break;
    int rc;
    if (next.at[kBase] != index.at[kBase] || next.at[kOurs] != index.at[kOurs] ||
        next.at[kTheirs] != index.at[kTheirs]) {
      rc = fmCursorRecover(ctx, chunker, hashes, agreed, next.key(nodes, kBase));
    } else {
      ProllyHash children[kSides];
      for (int s = 0; s < kSides; ++s) childHashOf(&nodes[s].node, index.at[s], &children[s]);
      if (children[kOurs] == children[kTheirs] || children[kBase] == children[kTheirs])
        rc = emitChildWhole(ctx, chunker, &nodes[kOurs].node, index.at[kOurs]);
      else if (children[kBase] == children[kOurs])
        rc = emitChildWhole(ctx, chunker, &nodes[kTheirs].node, index.at[kTheirs]);
      else
        rc = mergeChildren(ctx, chunker, children);
    }
    if (rc != SQLITE_OK) return rc;
    agreed = next.key(nodes, kBase);
    for (int s = 0; s < kSides; ++s) index.at[s] = next.at[s] + 1;
  }
  bool rest = false;
  for (int s = 0; s < kSides; ++s) rest = rest || index.at[s] < nodes[s].node.count;
  return rest ? fmCursorRecover(ctx, chunker, hashes, agreed, NodeKey{}) : SQLITE_OK;
}

// The merged root when one tree already is the answer.
bool trivialMerge(const ProllyHash* base, const ProllyHash* ours, const ProllyHash* theirs, ProllyHash* out) {
  if (*ours == *theirs || *base == *theirs) {
    *out = *ours;
    return true;
  }
  if (*base == *ours) {
    *out = *theirs;
    return true;
  }
  return false;
}

bool rootsMergeable(const FetchedNode* roots, uint8_t flags) {
  const uint8_t kind = (flags & kKeyKindInt) ? kKeyKindInt : kKeyKindBlob;
  for (int s = 0; s < kSides; ++s)
    if ((roots[s].node.flags & kKeyKindMask) != kind) return false;
  return sameLevel(roots);
}

}  // namespace

int prollyThreeWayMergeFast(ChunkStore* store, ProllyCache* cache, const ProllyHash* baseRoot,
                            const ProllyHash* oursRoot, const ProllyHash* theirsRoot, uint8_t flags,
                            ProllyHash* outRoot, int* merged) {
  *merged = 0;
  if (trivialMerge(baseRoot, oursRoot, theirsRoot, outRoot)) {
    *merged = 1;
    return SQLITE_OK;
  }
  if (prollyHashIsEmpty(baseRoot) || prollyHashIsEmpty(oursRoot) || prollyHashIsEmpty(theirsRoot)) return SQLITE_OK;
  const ProllyHash roots[kSides] = {*baseRoot, *oursRoot, *theirsRoot};
  int rc;
  ProllyChunker chunker{};
  {
    FetchedNode nodes[kSides];
    rc = fetchThree(store, cache, roots, nodes);
    if (rc != SQLITE_OK) return rc;
    if (!rootsMergeable(nodes, flags)) return SQLITE_OK;
    chunker.store = store;
    chunker.keyFlags = flags;
    const ProllyFastMergeCtx ctx{store, cache, flags};
    rc = nodes[kBase].node.level > 0 ? fmWalkInterior(&ctx, &chunker, nodes, roots) : fmMergeLeaves(&chunker, nodes);
  }
  if (rc == SQLITE_OK) rc = prollyChunkerFinish(&chunker);
  if (rc == SQLITE_OK) {
    *outRoot = chunker.root;
    *merged = 1;
  }
  prollyChunkerFree(&chunker);
  return rc == kConflict ? SQLITE_OK : rc;
}
