#include "prolly/tree_diff.h"

#include <cstring>

#include "chunkstore/read_ahead/chunk_read_ahead.h"
#include "prolly/byte_order.h"
#include "prolly/mutate.h"
#include "prolly/node_io.h"
#include "prolly/value_equality.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

constexpr int32_t kInitialFrames = 8;
const ProllyHash kEmptyHash{};

bool onEntry(const ProllyCursor* cur) { return cur->state == kCursorOnEntry; }

const uint8_t* cursorKey(const ProllyCursor* cur, int32_t* length) {
  const ProllyNode* leaf = cursorLeaf(cur);
  const int i = cur->levels[cur->depth].index;
  *length = nodeKeyLength(leaf, i);
  return nodeKey(leaf, i);
}

void freeCursor(ProllyCursor** cur) {
  if (*cur == nullptr) return;
  prollyCursorClose(*cur);
  sqlite3_free(*cur);
  *cur = nullptr;
}

void closeRange(ProllyDiffIter* iter) {
  freeCursor(&iter->pFromCursor);
  freeCursor(&iter->pToCursor);
  iter->rangeActive = 0;
  iter->pRangeEnd = nullptr;
  iter->nRangeEnd = 0;
}

// The cursor sits on an entry of the active range.
bool inRange(const ProllyDiffIter* iter, const ProllyCursor* cur) {
  if (!onEntry(cur)) return false;
  if (iter->pRangeEnd == nullptr) return true;
  int32_t n = 0;
  const uint8_t* key = cursorKey(cur, &n);
  return compareKeys(key, n, iter->pRangeEnd, iter->nRangeEnd) <= 0;
}

void freeCopies(ProllyDiffIter* iter) {
  sqlite3_free(iter->pKeyCopy);
  sqlite3_free(iter->pOldCopy);
  sqlite3_free(iter->pNewCopy);
  iter->pKeyCopy = iter->pOldCopy = iter->pNewCopy = nullptr;
  iter->nKeyCopy = iter->nOldCopy = iter->nNewCopy = 0;
}

int copyBytes(const uint8_t* bytes, int32_t length, uint8_t** copy, int32_t* copyLength) {
  *copy = nullptr;
  *copyLength = 0;
  if (length < 1) return SQLITE_OK;
  *copy = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(length)));
  if (*copy == nullptr) return SQLITE_NOMEM;
  std::memcpy(*copy, bytes, size_t(length));
  *copyLength = length;
  return SQLITE_OK;
}

int copyValue(const ProllyCursor* cur, uint8_t** copy, int32_t* copyLength) {
  const uint8_t* value = nullptr;
  int32_t length = 0;
  prollyCursorValue(cur, &value, &length);
  return copyBytes(value, length, copy, copyLength);
}

// Fills `change` from the cursors' current entries: the key from keySide, the old value from
// `from` and the new one from `to` (either may be null).
int reportChange(ProllyDiffIter* iter, uint8_t kind, const ProllyCursor* keySide, const ProllyCursor* from,
                 const ProllyCursor* to) {
  int32_t keyLength = 0;
  const uint8_t* key = cursorKey(keySide, &keyLength);
  int rc = copyBytes(key, keyLength, &iter->pKeyCopy, &iter->nKeyCopy);
  if (rc == SQLITE_OK && from) rc = copyValue(from, &iter->pOldCopy, &iter->nOldCopy);
  if (rc == SQLITE_OK && to) rc = copyValue(to, &iter->pNewCopy, &iter->nNewCopy);
  if (rc != SQLITE_OK) return rc;
  ProllyDiffChange* c = &iter->change;
  c->kind = kind;
  c->isIntKey = keySide->keyFlags & kKeyKindInt;
  c->pKey = iter->pKeyCopy;
  c->nKey = iter->nKeyCopy;
  c->intKey = c->isIntKey && keyLength == kIntKeySize ? decodeIntKey(key) : 0;
  c->pOld = iter->pOldCopy;
  c->nOld = iter->nOldCopy;
  c->pNew = iter->pNewCopy;
  c->nNew = iter->nNewCopy;
  return SQLITE_OK;
}

// Integer keys, the common case, compare as one word instead of through a call.
bool sameBytes(const uint8_t* a, const uint8_t* b, int32_t length) {
  if (length == kIntKeySize) return std::memcmp(a, b, kIntKeySize) == 0;
  return std::memcmp(a, b, size_t(length)) == 0;
}

// Moves both cursors past the entries their leaves hold alike: equal keys with equal values, by the
// same rule as the merge step, compared in the leaves themselves without stepping the cursors or
// testing the range twice per entry. Most entries of a changed leaf pair are unchanged neighbours
// of the change. Stops on the first entry that differs or fails to parse (the merge step reports
// it), on the last entry of either leaf (the cursors' own step crosses into the next) and past the
// range's end.
void skipEqualEntries(ProllyDiffIter* iter) {
  ProllyCursor* from = iter->pFromCursor;
  ProllyCursor* to = iter->pToCursor;
  if (iter->keyKindsDiffer || !onEntry(from) || !onEntry(to)) return;
  const ProllyNode* fromLeaf = cursorLeaf(from);
  const ProllyNode* toLeaf = cursorLeaf(to);
  int32_t& i = from->levels[from->depth].index;
  int32_t& j = to->levels[to->depth].index;
  while (i + 1 < fromLeaf->count && j + 1 < toLeaf->count) {
    const int32_t nKey = nodeKeyLength(fromLeaf, i);
    const uint8_t* key = nodeKey(fromLeaf, i);
    if (nKey != nodeKeyLength(toLeaf, j) || !sameBytes(key, nodeKey(toLeaf, j), nKey)) break;
    if (iter->pRangeEnd != nullptr && compareKeys(key, nKey, iter->pRangeEnd, iter->nRangeEnd) > 0) break;
    const uint8_t* fromValue = nodeValue(fromLeaf, i);
    const uint8_t* toValue = nodeValue(toLeaf, j);
    const int32_t nFrom = nodeValLength(fromLeaf, i), nTo = nodeValLength(toLeaf, j);
    int equal = 0;
    int rc = SQLITE_OK;
    if (identicalValues(fromValue, nFrom, toValue, nTo, &rc)) {
      equal = rc == SQLITE_OK;
    } else {
      rc = prollyValuesEqual(key, nKey, to->keyFlags, fromValue, nFrom, toValue, nTo, &equal);
    }
    if (rc != SQLITE_OK || !equal) break;
    i++;
    j++;
  }
}

// One step of the cursor merge; *produced tells whether `change` holds a change.
int rangeStep(ProllyDiffIter* iter, bool* produced) {
  ProllyCursor* from = iter->pFromCursor;
  ProllyCursor* to = iter->pToCursor;
  *produced = false;
  skipEqualEntries(iter);
  const bool fromLeft = inRange(iter, from), toLeft = inRange(iter, to);
  if (!fromLeft && !toLeft) {
    closeRange(iter);
    return SQLITE_OK;
  }
  int order;
  if (fromLeft && (!toLeft || iter->keyKindsDiffer)) {
    order = -1;
  } else if (!fromLeft) {
    order = 1;
  } else {
    int32_t nFrom = 0, nTo = 0;
    const uint8_t* kFrom = cursorKey(from, &nFrom);
    const uint8_t* kTo = cursorKey(to, &nTo);
    order = compareKeys(kFrom, nFrom, kTo, nTo);
  }
  int rc;
  if (order < 0) {
    rc = reportChange(iter, kDiffDeleted, from, from, nullptr);
    *produced = rc == SQLITE_OK;
    return rc == SQLITE_OK ? prollyCursorNext(from) : rc;
  }
  if (order > 0) {
    rc = reportChange(iter, kDiffAdded, to, nullptr, to);
    *produced = rc == SQLITE_OK;
    return rc == SQLITE_OK ? prollyCursorNext(to) : rc;
  }
  int equal = 0;
  rc = diffValuesEqual(from, to, &equal);
  if (rc == SQLITE_OK && !equal) {
    rc = reportChange(iter, kDiffModified, to, from, to);
    *produced = rc == SQLITE_OK;
  }
  if (rc == SQLITE_OK) rc = prollyCursorNext(from);
  if (rc == SQLITE_OK) rc = prollyCursorNext(to);
  return rc;
}

// A node of a frame: held in the cache without copying it, or, when the cache has no whole node
// to hold (no cache, a node cached in part), read into a buffer of its own.
int holdFrameNode(ProllyDiffIter* iter, const ProllyHash* hash, ProllyNode* node, ProllyCacheEntry** entry,
                  uint8_t** data) {
  *entry = nullptr;
  *data = nullptr;
  if (iter->pCache != nullptr) {
    const int rc = prollyLoadNode(iter->pStore, iter->pCache, hash, entry);
    if (rc != SQLITE_OK) return rc;
    if (!nodeIsSparse(&(*entry)->node)) {
      *node = (*entry)->node;
      return SQLITE_OK;
    }
    prollyCacheRelease(*entry);
    *entry = nullptr;
  }
  return prollyFetchNode(iter->pStore, hash, node, data);
}

void releaseFrameNodes(ProllyDiffFrame* f) {
  if (f->pFromEntry != nullptr) prollyCacheRelease(f->pFromEntry);
  if (f->pToEntry != nullptr) prollyCacheRelease(f->pToEntry);
  sqlite3_free(f->pFromBuf);
  sqlite3_free(f->pToBuf);
  f->pFromEntry = f->pToEntry = nullptr;
  f->pFromBuf = f->pToBuf = nullptr;
}

void popFrame(ProllyDiffIter* iter) {
  ProllyDiffFrame* f = &iter->aFrame[--iter->nFrame];
  releaseFrameNodes(f);
  std::memset(f, 0, sizeof *f);
}

int reserveFrame(ProllyDiffIter* iter) {
  if (iter->nFrame < iter->nFrameAlloc) return SQLITE_OK;
  const int32_t grown = iter->nFrameAlloc ? iter->nFrameAlloc * 2 : kInitialFrames;
  auto* frames =
      static_cast<ProllyDiffFrame*>(sqlite3_realloc64(iter->aFrame, uint64_t(grown) * sizeof(ProllyDiffFrame)));
  if (frames == nullptr) return SQLITE_NOMEM;
  iter->aFrame = frames;
  iter->nFrameAlloc = grown;
  return SQLITE_OK;
}

// Hands the rest of the pair of children to the cursor merge, one side possibly empty.
int rangeOverChildren(ProllyDiffIter* iter, const ProllyHash& from, const ProllyHash& to) {
  return diffIterActivateRange(iter, &from, &to, nullptr, 0);
}

// The chunks of one read-ahead.
struct ReadAheadList {
  ProllyHash wanted[kMaxReadAheadChunks];
  int32_t count = 0;
};

// Adds the children of a pair of nodes of one level that the walk will read, from index i and j on:
// those not shared by both with the same key and hash and not cached, while a pair fits. False when
// the list ran out of room.
bool addDifferingChildren(ProllyCache* cache, const ProllyNode* from, int i, const ProllyNode* to, int j,
                          ReadAheadList* list) {
  auto want = [&](const ProllyNode* node, int index) {
    if (!prollyChildCached(cache, node, index)) childHashOf(node, index, &list->wanted[list->count++]);
  };
  while (i < from->count || j < to->count) {
    if (list->count + 2 > kMaxReadAheadChunks) return false;
    const int order = i == from->count ? 1
                      : j == to->count ? -1
                                       : compareKeys(nodeKey(from, i), nodeKeyLength(from, i), nodeKey(to, j),
                                                     nodeKeyLength(to, j));
    if (order == 0 && std::memcmp(nodeValue(from, i), nodeValue(to, j), kChildHashSize) == 0) {
      i++;
      j++;
      continue;
    }
    if (order <= 0) want(from, i++);
    if (order >= 0) want(to, j++);
  }
  return true;
}

// Adds the leaves of the parent frame's next pairs of level-1 nodes, as far as those nodes are
// cached (read ahead with their siblings) and line up: one read for the leaves of many pairs.
void addLeavesOfNextPairs(ProllyCache* cache, const ProllyDiffFrame& parent, ReadAheadList* list) {
  const ProllyNode* from = &parent.fromNode;
  const ProllyNode* to = &parent.toNode;
  for (int i = parent.iFrom, j = parent.iTo; i < from->count && j < to->count; ++i, ++j) {
    if (compareKeys(nodeKey(from, i), nodeKeyLength(from, i), nodeKey(to, j), nodeKeyLength(to, j)) != 0) return;
    if (std::memcmp(nodeValue(from, i), nodeValue(to, j), kChildHashSize) == 0) continue;
    ProllyHash fromChild, toChild;
    childHashOf(from, i, &fromChild);
    childHashOf(to, j, &toChild);
    ProllyCacheEntry* fromEntry = prollyCacheLookup(cache, &fromChild);
    ProllyCacheEntry* toEntry = fromEntry != nullptr ? prollyCacheLookup(cache, &toChild) : nullptr;
    const bool usable = toEntry != nullptr && !nodeIsSparse(&fromEntry->node) && !nodeIsSparse(&toEntry->node) &&
                        fromEntry->node.level == 1 && toEntry->node.level == 1;
    const bool room = usable && addDifferingChildren(cache, &fromEntry->node, 0, &toEntry->node, 0, list);
    prollyCacheRelease(fromEntry);
    prollyCacheRelease(toEntry);
    if (!room) return;
  }
}

// Reads together the children of the top frame the walk is still to read, from its current pair on,
// and under a level-1 frame the leaves of the pairs after it.
void readAheadDifferingChildren(ProllyDiffIter* iter) {
  const ProllyDiffFrame& f = iter->aFrame[iter->nFrame - 1];
  ReadAheadList list;
  const bool room = addDifferingChildren(iter->pCache, &f.fromNode, f.iFrom, &f.toNode, f.iTo, &list);
  if (room && f.fromNode.level == 1 && iter->nFrame > 1) {
    addLeavesOfNextPairs(iter->pCache, iter->aFrame[iter->nFrame - 2], &list);
  }
  // Read together and checked by one batched hash: a diff's chunks lie scattered over the file, a
  // window each. A chunk left out (missing, damaged) is read, and its fault reported, by its own load.
  prollyReadAheadChunks(iter->pStore, iter->pCache, list.wanted, list.count, false);
}

// Whether the walk, about to read the frame's current pair of children, should read ahead: an
// ordinary step through a cache, and one of the two not cached yet. A step toward a key passes
// most children over unread.
bool shouldReadAhead(const ProllyDiffIter* iter, const ProllyDiffFrame& f) {
  if (iter->pCache == nullptr || iter->pToward != nullptr) return false;
  return !prollyChildCached(iter->pCache, &f.fromNode, f.iFrom) || !prollyChildCached(iter->pCache, &f.toNode, f.iTo);
}

// One move of the walk over the top frame: descend into a pair, start a range, or pop.
int frameStep(ProllyDiffIter* iter) {
  ProllyDiffFrame* f = &iter->aFrame[iter->nFrame - 1];
  const ProllyNode* fromNode = &f->fromNode;
  const ProllyNode* toNode = &f->toNode;
  while (f->iFrom < fromNode->count && f->iTo < toNode->count) {
    // Most children of a changed pair are shared: their hashes are compared where they lie.
    if (std::memcmp(nodeValue(fromNode, f->iFrom), nodeValue(toNode, f->iTo), kChildHashSize) == 0) {
      f->iFrom++;
      f->iTo++;
      continue;
    }
    if (shouldReadAhead(iter, *f)) readAheadDifferingChildren(iter);
    ProllyHash fromChild, toChild;
    childHashOf(fromNode, f->iFrom, &fromChild);
    childHashOf(toNode, f->iTo, &toChild);
    if (compareKeys(nodeKey(fromNode, f->iFrom), nodeKeyLength(fromNode, f->iFrom), nodeKey(toNode, f->iTo),
                    nodeKeyLength(toNode, f->iTo)) == 0) {
      if (iter->pToward != nullptr) {
        // A child holds the keys after its left neighbour's, an agreed boundary, up to its own.
        if (compareKeys(nodeKey(fromNode, f->iFrom), nodeKeyLength(fromNode, f->iFrom), iter->pToward,
                        iter->nToward) < 0) {
          f->iFrom++;
          f->iTo++;
          continue;
        }
        if (f->iFrom > 0 && compareKeys(nodeKey(fromNode, f->iFrom - 1), nodeKeyLength(fromNode, f->iFrom - 1),
                                        iter->pToward, iter->nToward) >= 0) {
          iter->paused = 1;
          return SQLITE_OK;
        }
      }
      f->iFrom++;
      f->iTo++;
      // Children of level-1 nodes are leaves: straight to the cursor merge, without reading them twice.
      if (fromNode->level == 1) return rangeOverChildren(iter, fromChild, toChild);
      return diffIterDescendPair(iter, &fromChild, &toChild);
    }
    // The boundaries no longer line up: find the next key that ends a child on both sides and
    // merge the span up to it (or, without one, the rest of both nodes) after the last agreed key.
    const int bound = f->iFrom - 1;
    int i = f->iFrom, j = f->iTo;
    int order;
    while (i < fromNode->count && j < toNode->count &&
           (order = compareKeys(nodeKey(fromNode, i), nodeKeyLength(fromNode, i), nodeKey(toNode, j),
                                nodeKeyLength(toNode, j))) != 0)
      (order < 0 ? i : j)++;
    const bool realigned = i < fromNode->count && j < toNode->count;
    f->iFrom = realigned ? i + 1 : fromNode->count;
    f->iTo = realigned ? j + 1 : toNode->count;
    const int rc = diffIterActivateRange(iter, &f->fromHash, &f->toHash, bound >= 0 ? fromNode : nullptr, bound);
    if (rc == SQLITE_OK && realigned) {
      iter->pRangeEnd = nodeKey(fromNode, i);
      iter->nRangeEnd = nodeKeyLength(fromNode, i);
    }
    return rc;
  }
  ProllyHash child;
  if (f->iFrom < fromNode->count) {
    childHashOf(fromNode, f->iFrom++, &child);
    return rangeOverChildren(iter, child, kEmptyHash);
  }
  if (f->iTo < toNode->count) {
    childHashOf(toNode, f->iTo++, &child);
    return rangeOverChildren(iter, kEmptyHash, child);
  }
  popFrame(iter);
  return SQLITE_OK;
}

int openRangeCursor(ProllyDiffIter* iter, const ProllyHash* root, uint8_t flags, const ProllyNode* boundNode,
                    int boundIndex, ProllyCursor** out) {
  auto* cur = static_cast<ProllyCursor*>(sqlite3_malloc64(sizeof(ProllyCursor)));
  if (cur == nullptr) return SQLITE_NOMEM;
  prollyCursorInit(cur, iter->pStore, iter->pCache, root, flags, 0);
  *out = cur;
  if (boundNode == nullptr) return cursorStartAfter(cur, nullptr, 0);
  return cursorStartAfter(cur, nodeKey(boundNode, boundIndex), nodeKeyLength(boundNode, boundIndex));
}

}  // namespace

namespace prolly {

int cursorStartAfter(ProllyCursor* cur, const uint8_t* boundKey, int32_t boundLength) {
  if (boundKey == nullptr) return prollyCursorFirst(cur, nullptr);
  int res = 0;
  int rc = cursorSeekKey(cur, cur->keyFlags, boundKey, boundLength, &res);
  // A seek lands on the first key >= the bound, or on the last key when all are smaller.
  if (rc == SQLITE_OK && onEntry(cur) && res <= 0) rc = prollyCursorNext(cur);
  return rc;
}

}  // namespace prolly

int diffValuesEqual(const ProllyCursor* fromCursor, const ProllyCursor* toCursor, int* equal) {
  const uint8_t *a = nullptr, *b = nullptr;
  int32_t nA = 0, nB = 0, nKey = 0;
  prollyCursorValue(fromCursor, &a, &nA);
  prollyCursorValue(toCursor, &b, &nB);
  const uint8_t* key = cursorKey(toCursor, &nKey);
  return prollyValuesEqual(key, nKey, toCursor->keyFlags, a, nA, b, nB, equal);
}

int diffIterActivateRange(ProllyDiffIter* iter, const ProllyHash* fromRoot, const ProllyHash* toRoot,
                          const ProllyNode* boundNode, int boundIndex) {
  int rc = openRangeCursor(iter, fromRoot, iter->fromFlags, boundNode, boundIndex, &iter->pFromCursor);
  if (rc == SQLITE_OK) rc = openRangeCursor(iter, toRoot, iter->toFlags, boundNode, boundIndex, &iter->pToCursor);
  if (rc != SQLITE_OK) {
    closeRange(iter);
    return rc;
  }
  iter->rangeActive = 1;
  return SQLITE_OK;
}

int diffIterDescendPair(ProllyDiffIter* iter, const ProllyHash* fromHash, const ProllyHash* toHash) {
  if (*fromHash == *toHash) return SQLITE_OK;
  if (prollyHashIsEmpty(fromHash) || prollyHashIsEmpty(toHash))
    return diffIterActivateRange(iter, fromHash, toHash, nullptr, 0);
  ProllyDiffFrame frame{};
  frame.fromHash = *fromHash;
  frame.toHash = *toHash;
  int rc = holdFrameNode(iter, fromHash, &frame.fromNode, &frame.pFromEntry, &frame.pFromBuf);
  if (rc == SQLITE_OK) rc = holdFrameNode(iter, toHash, &frame.toNode, &frame.pToEntry, &frame.pToBuf);
  const bool pairable =
      frame.fromNode.level > 0 && frame.fromNode.level == frame.toNode.level;
  if (rc == SQLITE_OK && pairable) rc = reserveFrame(iter);
  if (rc == SQLITE_OK && pairable) {
    iter->aFrame[iter->nFrame++] = frame;
    return SQLITE_OK;
  }
  releaseFrameNodes(&frame);
  if (rc != SQLITE_OK) return rc;
  return diffIterActivateRange(iter, fromHash, toHash, nullptr, 0);
}

int prollyDiffIterOpen(ProllyDiffIter* iter, ChunkStore* store, ProllyCache* cache, const ProllyHash* fromRoot,
                       const ProllyHash* toRoot, uint8_t fromFlags, uint8_t toFlags) {
  std::memset(iter, 0, sizeof *iter);
  iter->pStore = store;
  iter->pCache = cache;
  iter->keyFlags = fromFlags;
  iter->fromFlags = fromFlags;
  iter->toFlags = toFlags;
  iter->keyKindsDiffer = ((fromFlags ^ toFlags) & kKeyKindInt) != 0;
  int rc = iter->keyKindsDiffer ? diffIterActivateRange(iter, fromRoot, toRoot, nullptr, 0)
                                : diffIterDescendPair(iter, fromRoot, toRoot);
  if (rc != SQLITE_OK) {
    iter->rc = rc;
    iter->eof = 1;
    return rc;
  }
  const bool rangeLeft = iter->rangeActive && (onEntry(iter->pFromCursor) || onEntry(iter->pToCursor));
  if (iter->nFrame == 0 && !rangeLeft) iter->eof = 1;
  return SQLITE_OK;
}

int prollyDiffIterStep(ProllyDiffIter* iter, ProllyDiffChange** change) {
  *change = nullptr;
  if (iter->eof) return SQLITE_DONE;
  if (iter->rc != SQLITE_OK) return iter->rc;
  freeCopies(iter);
  for (;;) {
    int rc;
    if (iter->rangeActive) {
      bool produced = false;
      rc = rangeStep(iter, &produced);
      if (rc == SQLITE_OK && produced) {
        *change = &iter->change;
        return SQLITE_ROW;
      }
    } else if (iter->nFrame == 0) {
      iter->eof = 1;
      return SQLITE_DONE;
    } else {
      rc = frameStep(iter);
      if (rc == SQLITE_OK && iter->paused) {
        iter->paused = 0;
        return SQLITE_OK;
      }
    }
    if (rc != SQLITE_OK) {
      iter->rc = rc;
      return rc;
    }
  }
}

int prollyDiffIterStepToward(ProllyDiffIter* iter, const uint8_t* key, int32_t nKey, ProllyDiffChange** change) {
  iter->pToward = key;
  iter->nToward = nKey;
  const int rc = prollyDiffIterStep(iter, change);
  iter->pToward = nullptr;
  iter->nToward = 0;
  return rc;
}

void prollyDiffIterClose(ProllyDiffIter* iter) {
  closeRange(iter);
  while (iter->nFrame > 0) popFrame(iter);
  sqlite3_free(iter->aFrame);
  iter->aFrame = nullptr;
  iter->nFrameAlloc = 0;
  freeCopies(iter);
  iter->eof = 1;
}
