// Streaming merge: the old tree and the sorted edits are walked together and the merged entries fed
// to a chunker. A whole untouched child is handed to the chunker as one internal entry whenever the
// chunker has just ended a chunk at every level below it: the child was itself built from such a
// fresh start, so feeding its entries again would give exactly its nodes. The result is the tree
// the chunker builds from the merged entries, at a cost that follows the edits.
#include "prolly/byte_order.h"
#include "prolly/mutate.h"
#include "prolly/node_io.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

bool chunkerOpenBelow(const ProllyChunker* c, int level) {
  for (int l = 0; l < level && l < c->levelsInUse; ++l)
    if (c->levels[l].entries > 0) return true;
  return false;
}

int emitEdit(ProllyChunker* c, const ProllyMutMapEntry* e) {
  if (e->op != kMutInsert) return SQLITE_OK;
  return addToLevel(c, 0, e->pKey, e->nKey, e->pVal, e->nVal, e->nZeroTail, 0);
}

int emitEntry(ProllyChunker* c, const ProllyNode* leaf, int i) {
  return addToLevel(c, 0, nodeKey(leaf, i), nodeKeyLength(leaf, i), nodeValue(leaf, i),
                    nodeValLength(leaf, i), 0, 0);
}

}  // namespace

int mergeLeaf(const ProllyNode* leaf, ProllyChunker* chunker, ProllyMutMapIter* iter, int isRightmost) {
  int last = leaf->count - 1;
  int rc = SQLITE_OK;
  for (int i = 0; i < leaf->count && rc == SQLITE_OK;) {
    const ProllyMutMapEntry* e = prollyMutMapIterValid(iter) ? prollyMutMapIterEntry(iter) : nullptr;
    if (e && compareKeys(e->pKey, e->nKey, nodeKey(leaf, last), nodeKeyLength(leaf, last)) > 0)
      e = nullptr;  // the next edit lies beyond this leaf
    int c = e ? compareKeys(nodeKey(leaf, i), nodeKeyLength(leaf, i), e->pKey, e->nKey) : -1;
    if (c < 0) {
      rc = emitEntry(chunker, leaf, i++);
    } else {
      rc = emitEdit(chunker, e);
      iter->iPos++;
      if (c == 0) ++i;
    }
  }
  for (; rc == SQLITE_OK && isRightmost && prollyMutMapIterValid(iter); iter->iPos++)
    rc = emitEdit(chunker, prollyMutMapIterEntry(iter));
  return rc;
}

int streamingMergeNode(ProllyMutator* m, const ProllyNode* node, ProllyChunker* chunker,
                       ProllyMutMapIter* iter, int isRightmost) {
  for (int j = 0; j < node->count; ++j) {
    bool childRightmost = isRightmost && j == node->count - 1;
    bool onEdit = prollyMutMapIterValid(iter);
    bool descend =
        (childRightmost && onEdit) ||
        (onEdit && compareKeys(prollyMutMapIterEntry(iter)->pKey, prollyMutMapIterEntry(iter)->nKey,
                               nodeKey(node, j), nodeKeyLength(node, j)) <= 0) ||
        chunkerOpenBelow(chunker, node->level);
    ProllyHash child;
    childHashOf(node, j, &child);
    int rc;
    if (!descend) {
      uint64_t count = 0;
      rc = parentChildSubtreeCount(m->store, m->cache, node, j, &count);
      if (rc == SQLITE_OK)
        rc = addToLevel(chunker, node->level, nodeKey(node, j), nodeKeyLength(node, j), child.bytes,
                        kChildHashSize, 0, count);
    } else {
      ProllyCacheEntry* entry = nullptr;
      rc = prollyLoadNode(m->store, m->cache, &child, &entry);
      if (rc == SQLITE_OK) {
        const ProllyNode* sub = &entry->node;
        rc = sub->level > 0 ? streamingMergeNode(m, sub, chunker, iter, childRightmost)
                            : mergeLeaf(sub, chunker, iter, childRightmost);
      }
      prollyCacheRelease(entry);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

namespace {

// Whether every edit lies beyond the tree's greatest key, the last key of its root.
bool editsAppendOnly(const ProllyNode* root, ProllyMutMapIter* iter) {
  if (root->count == 0 || !prollyMutMapIterValid(iter)) return false;
  const ProllyMutMapEntry* first = prollyMutMapIterEntry(iter);
  int last = root->count - 1;
  return compareKeys(first->pKey, first->nKey, nodeKey(root, last), nodeKeyLength(root, last)) > 0;
}

}  // namespace

int streamingMerge(ProllyMutator* m) {
  ProllyCacheEntry* root = nullptr;
  int rc = prollyLoadNode(m->store, m->cache, &m->root, &root);
  if (rc != SQLITE_OK) return rc;
  ProllyMutMapIter iter{m->edits, 0};
  ProllyChunker chunker{};
  chunker.store = m->store;
  chunker.cache = m->cache;
  chunker.keyFlags = m->keyFlags;
  const ProllyNode* node = &root->node;
  chunker.leavesUncached = editsAppendOnly(node, &iter);
  rc =
      node->level > 0 ? streamingMergeNode(m, node, &chunker, &iter, 1) : mergeLeaf(node, &chunker, &iter, 1);
  if (rc == SQLITE_OK) rc = prollyChunkerFinish(&chunker);
  if (rc == SQLITE_OK) m->newRoot = chunker.root;
  prollyChunkerFree(&chunker);
  prollyCacheRelease(root);
  return rc;
}
