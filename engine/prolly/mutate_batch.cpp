// Batch replace: a flush whose edits all overwrite existing keys walks only the subtrees holding
// edited keys and patches values in place; keys and counts never change, so no chunk boundary
// above the leaves moves, and only leaves whose values change length need the boundary proof.
#include <algorithm>
#include <cstring>

#include "prolly/byte_order.h"
#include "prolly/mutate.h"
#include "prolly/node_io.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

// Caps the pre-check at 16 seeks however large the batch is.
constexpr int32_t kMaxSamples = 16;

// The sign places the edit relative to a tree key: negative means it sorts before the key, zero
// means it overwrites that entry, positive means it belongs further right. The leaf loops below
// depend on this order.
int compareEditToKey(const ProllyMutMapEntry* e, const uint8_t* key, int32_t keyLength) {
  return compareKeys(e->pKey, e->nKey, key, keyLength);
}

// Whether edits under a child of an internal node continue into it.
bool descendsInto(const ProllyNode* node, int j, const ProllyMutMapIter* iter, bool childRightmost) {
  // An internal node's key is the last key of its child, so an edit at or below it belongs there.
  // No lower bound is checked, because edits are consumed in key order and earlier children have
  // already taken the smaller ones. The rightmost child accepts every remaining edit, so a key
  // past the end of the tree reaches the last leaf and is declined there.
  if (!prollyMutMapIterValid(iter)) return false;
  if (childRightmost) return true;
  return compareEditToKey(prollyMutMapIterEntry(iter), nodeKey(node, j), nodeKeyLength(node, j)) <= 0;
}

// Holds a loaded child node for the duration of a recursion.
struct LoadedChild {
  // Released by the destructor, so early returns and breaks drop the reference too. The node
  // inside the entry may be used only while this object lives.
  ProllyCacheEntry* entry = nullptr;
  ~LoadedChild() { prollyCacheRelease(entry); }
};

int loadChild(ProllyMutator* m, const ProllyNode* node, int j, LoadedChild* child) {
  // childHashOf copies a fixed number of bytes, so the length has to be checked first.
  if (nodeValLength(node, j) != kChildHashSize) return SQLITE_CORRUPT;
  ProllyHash hash;
  childHashOf(node, j, &hash);
  return prollyLoadNode(m->store, m->cache, &hash, &child->entry);
}

// Step 2: up to 16 evenly spread edits must replace existing values of the same length.
int sampleEditsMatch(ProllyMutator* m) {
  int32_t n = m->edits->nEntry;
  int32_t samples = std::min(n, kMaxSamples);
  ProllyCursor cur;
  prollyCursorInit(&cur, m->store, m->cache, &m->root, m->keyFlags, 0);
  int rc = SQLITE_OK;
  for (int32_t k = 0; k < samples && rc == SQLITE_OK; ++k) {
    // With 100 edits and 16 samples, k = 1 gives position 6 and k = 15 gives 93. With 16 edits or
    // fewer, every edit is checked. The product is formed in 64 bits so that it cannot overflow.
    int32_t pos = int32_t(int64_t(k) * n / samples);
    const ProllyMutMapEntry* e = &m->edits->aEntry[m->edits->aOrder[pos]];
    int res = 0;
    rc = cursorSeekKey(&cur, m->keyFlags, e->pKey, e->nKey, &res);
    if (rc != SQLITE_OK) break;
    // A missing key means the edit is really an insert, which rules out the whole batch.
    if (cur.state != kCursorOnEntry || res != 0 || e->nZeroTail != 0) {
      rc = SQLITE_NOTFOUND;
      break;
    }
    const uint8_t* value = nullptr;
    int32_t length = 0;
    prollyCursorValue(&cur, &value, &length);
    // This is only an estimate for large batches: an unsampled edit may still change a length, and
    // rebuildLeaf handles that.
    if (length != e->nVal) rc = SQLITE_NOTFOUND;
  }
  prollyCursorClose(&cur);
  return rc;
}

// Step 1 of a leaf: overwrite same-length values in a copy. False (iterator untouched) when any
// edit needs more than that.
int patchLeafInPlace(ProllyMutator* m, const ProllyNode* leaf, ProllyMutMapIter* iter, int isRightmost,
                     ProllyHash* newHash, int* changed, bool* patched) {
  *patched = false;
  uint8_t* copy = copyNodeData(leaf);
  // A failed allocation is not an error here: patched stays false and the caller falls back to
  // rebuildLeaf.
  if (copy == nullptr) return SQLITE_OK;
  // Progress is made on a private iterator, so giving up halfway leaves the caller's position
  // intact for rebuildLeaf to start from.
  ProllyMutMapIter it = *iter;
  bool any = false, abandon = false;
  for (int i = 0; i < leaf->count && !abandon; ++i) {
    while (prollyMutMapIterValid(&it)) {
      const ProllyMutMapEntry* e = prollyMutMapIterEntry(&it);
      int c = compareEditToKey(e, nodeKey(leaf, i), nodeKeyLength(leaf, i));
      if (c > 0) break;
      // A negative result means the edit's key falls between two entries and so is not in the
      // leaf.
      if (c < 0 || e->nZeroTail != 0 || e->nVal != nodeValLength(leaf, i)) {
        abandon = true;
        break;
      }
      // The copy has the same layout as the leaf, so the value's offset in the old data is also
      // its offset in the copy.
      if (e->nVal > 0) std::memcpy(copy + (nodeValue(leaf, i) - leaf->data), e->pVal, size_t(e->nVal));
      any = true;
      it.iPos++;
    }
  }
  // Edits left over after an inner leaf belong to a later one, but after the rightmost leaf there
  // is nowhere for them to go.
  if (abandon || (isRightmost && prollyMutMapIterValid(&it))) {
    sqlite3_free(copy);
    return SQLITE_OK;
  }
  *patched = true;
  *iter = it;
  *changed = any;
  // When nothing matched, no node is written and newHash stays unset, so callers must look at
  // changed first.
  int rc = any ? chunkStorePut(m->store, copy, int32_t(leaf->declaredLength), newHash) : SQLITE_OK;
  sqlite3_free(copy);
  return rc;
}

// Step 2 of a leaf: rebuild with the new values; a changed length needs the boundary proof.
int rebuildLeaf(ProllyMutator* m, const ProllyNode* leaf, ProllyMutMapIter* iter, int isRightmost,
                ProllyHash* newHash, int* changed) {
  ProllyNodeBuilder b;
  builderStart(&b, 0, m->keyFlags);
  bool any = false, sizeChanged = false;
  int rc = SQLITE_OK;
  for (int i = 0; i < leaf->count && rc == SQLITE_OK; ++i) {
    const ProllyMutMapEntry* e = prollyMutMapIterValid(iter) ? prollyMutMapIterEntry(iter) : nullptr;
    // Once the edits run out, 1 stands for "edit lies further right", so the remaining entries are
    // copied unchanged.
    int c = e ? compareEditToKey(e, nodeKey(leaf, i), nodeKeyLength(leaf, i)) : 1;
    if (c < 0 || (c == 0 && e->nZeroTail != 0)) {
      rc = SQLITE_NOTFOUND;
    } else if (c == 0) {
      rc = builderAddCore(&b, e->pKey, e->nKey, e->pVal, e->nVal, 0, 0);
      any = true;
      sizeChanged |= e->nVal != nodeValLength(leaf, i);
      iter->iPos++;
    } else {
      rc = appendNodeEntryToBuilder(&b, leaf, i, 0);
    }
  }
  if (rc == SQLITE_OK && isRightmost && prollyMutMapIterValid(iter)) rc = SQLITE_NOTFOUND;
  *changed = any;
  if (rc == SQLITE_OK && any) {
    // Equal keys and value lengths leave the chunk boundaries where they were, so the node can be
    // written without the proof.
    if (!sizeChanged) {
      uint8_t* data = nullptr;
      int32_t length = 0;
      int64_t tail = 0;
      rc = prollyNodeBuilderFinishSparse(&b, &data, &length, &tail);
      if (rc == SQLITE_OK) rc = writeOwnedNode(m->store, nullptr, data, length, newHash);
    } else {
      // A leaf with a successor must still end on a chunk boundary; the rightmost leaf may end
      // simply because the entries run out.
      rc = finishAndWriteBuilderNode(m->store, nullptr, &b, !isRightmost, newHash);
    }
  }
  prollyNodeBuilderFree(&b);
  return rc;
}

int replaceBatchLeaf(ProllyMutator* m, const ProllyNode* leaf, ProllyMutMapIter* iter, int isRightmost,
                     ProllyHash* newHash, int* changed) {
  bool patched = false;
  int rc = patchLeafInPlace(m, leaf, iter, isRightmost, newHash, changed, &patched);
  if (rc != SQLITE_OK || patched) return rc;
  return rebuildLeaf(m, leaf, iter, isRightmost, newHash, changed);
}

int replaceBatchInternal(ProllyMutator* m, const ProllyNode* node, ProllyMutMapIter* iter, int isRightmost,
                         ProllyHash* newHash, int* changed) {
  // There are two ways to produce the new node. If subtree counts are stored and the copy
  // succeeds, only child hashes are patched in the copy. Otherwise copy is null and the builder
  // re-adds every child with its count.
  uint8_t* copy = nodeHasSubtreeCounts(node) ? copyNodeData(node) : nullptr;
  ProllyNodeBuilder b;
  builderStart(&b, node->level, m->keyFlags);
  bool any = false;
  int rc = SQLITE_OK;
  for (int j = 0; j < node->count && rc == SQLITE_OK; ++j) {
    if (nodeValLength(node, j) != kChildHashSize) {
      rc = SQLITE_CORRUPT;
      break;
    }
    uint64_t count = 0;
    if (copy == nullptr) rc = parentChildSubtreeCount(m->store, m->cache, node, j, &count);
    if (rc != SQLITE_OK) break;
    ProllyHash child;
    // Starts as the old hash, so a child that is skipped or unchanged is carried over as it is.
    childHashOf(node, j, &child);
    bool childRightmost = isRightmost && j == node->count - 1;
    if (descendsInto(node, j, iter, childRightmost)) {
      LoadedChild loaded;
      rc = loadChild(m, node, j, &loaded);
      int childChanged = 0;
      if (rc == SQLITE_OK)
        rc = replaceBatchNodeNoRechunk(m, &loaded.entry->node, iter, childRightmost, &child, &childChanged);
      if (rc != SQLITE_OK) break;
      // The child's hash is meaningful only when it reports a change.
      if (childChanged) {
        any = true;
        if (copy) std::memcpy(copy + (nodeValue(node, j) - node->data), child.bytes, kProllyHashSize);
      }
    }
    if (copy == nullptr)
      rc =
          builderAddCore(&b, nodeKey(node, j), nodeKeyLength(node, j), child.bytes, kChildHashSize, count, 1);
  }
  *changed = rc == SQLITE_OK && any;
  if (*changed) {
    if (copy) {
      rc = chunkStorePut(m->store, copy, int32_t(node->declaredLength), newHash);
    } else {
      uint8_t* data = nullptr;
      int32_t length = 0;
      int64_t tail = 0;
      rc = prollyNodeBuilderFinishSparse(&b, &data, &length, &tail);
      if (rc == SQLITE_OK) rc = writeOwnedNode(m->store, nullptr, data, length, newHash);
    }
  }
  sqlite3_free(copy);
  prollyNodeBuilderFree(&b);
  return rc;
}

}  // namespace

// A read-only pass that consumes the iterator while checking that each edit's key exists, so a
// batch with a missing key is declined before any node is written. With leaf keys 3, 5, 8 and
// edits 5, 6, edit 5 matches, then 6 sorts before 8 and the result is SQLITE_NOTFOUND. Value
// lengths and zero tails are not checked, so the replacing pass can still decline.
int validateReplaceBatchNode(ProllyMutator* m, const ProllyNode* node, ProllyMutMapIter* iter,
                             int isRightmost) {
  if (node->level == 0) {
    for (int i = 0; i < node->count && prollyMutMapIterValid(iter); ++i) {
      while (prollyMutMapIterValid(iter)) {
        int c = compareEditToKey(prollyMutMapIterEntry(iter), nodeKey(node, i), nodeKeyLength(node, i));
        if (c < 0) return SQLITE_NOTFOUND;
        if (c > 0) break;
        iter->iPos++;
      }
    }
    return isRightmost && prollyMutMapIterValid(iter) ? SQLITE_NOTFOUND : SQLITE_OK;
  }
  for (int j = 0; j < node->count; ++j) {
    if (nodeValLength(node, j) != kChildHashSize) return SQLITE_CORRUPT;
    bool childRightmost = isRightmost && j == node->count - 1;
    // Subtrees without edits are never loaded.
    if (!descendsInto(node, j, iter, childRightmost)) continue;
    LoadedChild loaded;
    int rc = loadChild(m, node, j, &loaded);
    if (rc == SQLITE_OK) rc = validateReplaceBatchNode(m, &loaded.entry->node, iter, childRightmost);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int replaceBatchNodeNoRechunk(ProllyMutator* m, const ProllyNode* node, ProllyMutMapIter* iter,
                              int isRightmost, ProllyHash* newHash, int* changed) {
  *changed = 0;
  if (node->level == 0) return replaceBatchLeaf(m, node, iter, isRightmost, newHash, changed);
  return replaceBatchInternal(m, node, iter, isRightmost, newHash, changed);
}

int tryBatchReplace(ProllyMutator* m) {
  ProllyMutMap* edits = m->edits;
  // An empty tree has nothing to overwrite, and a lone edit is left to other paths.
  if (prollyHashIsEmpty(&m->root) || edits->nEntry < 2) return SQLITE_NOTFOUND;
  for (int32_t i = 0; i < edits->nEntry; ++i)
    if (edits->aEntry[i].op != kMutInsert) return SQLITE_NOTFOUND;
  int rc = sampleEditsMatch(m);
  if (rc != SQLITE_OK) return rc;
  ProllyCacheEntry* root = nullptr;
  rc = prollyLoadNode(m->store, m->cache, &m->root, &root);
  if (rc != SQLITE_OK) return rc;
  const ProllyNode* node = &root->node;
  ProllyMutMapIter iter{edits, 0};
  // The smallest edit. If even this one lies past the root's last key, the batch holds no
  // replacements and is declined without a walk.
  const ProllyMutMapEntry* first = prollyMutMapIterEntry(&iter);
  int last = node->count - 1;
  if (node->count == 0 || compareEditToKey(first, nodeKey(node, last), nodeKeyLength(node, last)) > 0)
    rc = SQLITE_NOTFOUND;
  // A single leaf under the root may stop ending a chunk; the streaming merge then drops the level.
  if (node->level == 1 && node->count == 1) rc = SQLITE_NOTFOUND;
  if (rc == SQLITE_OK) rc = validateReplaceBatchNode(m, node, &iter, 1);
  if (rc == SQLITE_OK && prollyMutMapIterValid(&iter)) rc = SQLITE_NOTFOUND;
  if (rc == SQLITE_OK) {
    // Validation moved the iterator to the end, so the replacing pass needs it rewound.
    iter.iPos = 0;
    ProllyHash hash;
    int changed = 0;
    rc = replaceBatchNodeNoRechunk(m, node, &iter, 1, &hash, &changed);
    if (rc == SQLITE_OK) m->newRoot = changed ? hash : m->root;
  }
  // node points into this entry, so it is released only after both passes are done.
  prollyCacheRelease(root);
  return rc;
}
