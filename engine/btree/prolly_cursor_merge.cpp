// The merged view of a table: its committed tree and its pending edits walked side by side, a
// pending insert shadowing the committed entry of the same key and a pending delete hiding it.
#include <cstring>

#include "btree/prolly_cursor.h"
#include "prolly/byte_order.h"

namespace {

// aOrder lists entry positions by key, so index counts in key order: with aOrder = {2, 0, 1},
// index 0 gives aEntry[2]. The order must already be built and the index in range.
ProllyMutMapEntry* orderedEntry(const ProllyMutMap* map, int32_t index) {
  return &map->aEntry[map->aOrder[index]];
}

// The values -1 and nEntry stand for running off either end. While physPos is set the position
// lives in mutPhysIdx and mutIdx is -1, so this answers false until applyMergeStep converts it.
bool pendingIndexValid(const ProllyBtCursor* cur) {
  return cur->pMutMap != nullptr && cur->mutIdx >= 0 && cur->mutIdx < cur->pMutMap->nEntry;
}

// A forward step off an entry does nothing, so an exhausted tree stays exhausted. A backward step
// is passed on in any state, because a tree left at its end can still have entries before it.
int stepTree(ProllyBtCursor* cur, int dir) {
  if (dir > 0) return cur->tree.state == prolly::kCursorOnEntry ? prollyCursorNext(&cur->tree) : SQLITE_OK;
  return prollyCursorPrev(&cur->tree);
}

// The sign left in *res places the entry landed on against the key: negative below it, zero equal,
// positive above. Integer tables are sought by the decoded number, so key must then hold an
// encoded integer key.
int seekTree(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int* res) {
  if (cur->curIntKey) return prollyCursorSeekInt(&cur->tree, prolly::decodeIntKey(key), res);
  return prollyCursorSeekBlob(&cur->tree, key, keyLength, res);
}

// Moves the tree to the far side of the pending key in direction dir (onto it when it holds it).
int placeTreeAroundKey(ProllyBtCursor* cur, const ProllyMutMapEntry* entry, int dir) {
  // The pending entry was reached without moving the tree to it, so both the root and the position
  // may be out of date here.
  refreshCursorRoot(cur);
  if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
  int res = 0;
  int rc = seekTree(cur, entry->pKey, entry->nKey, &res);
  if (rc != SQLITE_OK) return rc;
  if (cur->tree.state != prolly::kCursorOnEntry) {
    cur->mergeSrc = prolly::kMergeFromPending;
    return SQLITE_OK;
  }
  if (res == 0) {
    // Marking both sides makes the coming step advance both; otherwise the committed entry
    // shadowed by this edit would come up as a row of its own.
    cur->mergeSrc = prolly::kMergeFromBoth;
    return SQLITE_OK;
  }
  cur->mergeSrc = prolly::kMergeFromPending;
  // With key 20 between tree entries 10 and 30, a forward walk needs the tree on 30: a landing on
  // 10 (res < 0) is stepped once and a landing on 30 is kept. Backward is the mirror image.
  if ((res < 0 && dir > 0) || (res > 0 && dir < 0)) return stepTree(cur, dir);
  return SQLITE_OK;
}

// The key-order index of the first pending entry at or above the key.
int firstPendingAtOrAbove(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int32_t* index) {
  ProllyMutMapIter iter{};
  int rc = prollyMutMapIterSeek(&iter, cur->pMutMap, key, keyLength, 0);
  *index = iter.iPos;
  return rc;
}

int firstPendingAtOrAboveInt(ProllyBtCursor* cur, int64_t key, int32_t* index) {
  ProllyMutMapIter iter{};
  int rc = prollyMutMapIterSeek(&iter, cur->pMutMap, nullptr, 0, key);
  *index = iter.iPos;
  return rc;
}

// Turns the outcome of mergeScan into the cursor's state. The tree payload is cached only when the
// tree alone supplied the row; for a key held by both sides the pending insert's content counts,
// not the committed one.
int finishStep(ProllyBtCursor* cur, int eof) {
  clearPayloadCache(cur);
  if (eof) {
    cur->eState = prolly::kCursorInvalid;
    return SQLITE_DONE;
  }
  cur->eState = prolly::kCursorValid;
  if (cur->mergeSrc == prolly::kMergeFromTree) cacheTreePayload(cur);
  return SQLITE_OK;
}

// Tree at the first entry at or above curRowid, pending index at the first pending key at or
// above it: where a deferred seek resolves from.
int positionAtDeferredKey(ProllyBtCursor* cur) {
  // Cleared before anything can fail or step, so the deferred seek is resolved once and later
  // steps take the ordinary path.
  cur->deferredSeek = 0;
  refreshCursorTable(cur);
  if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
  int res = 0;
  int rc = prollyCursorSeekInt(&cur->tree, cur->curRowid, &res);
  // The seek may land just below the rowid. For curRowid 20, a landing on 10 is moved on to the
  // next entry, say 30, which is the first at or above it.
  if (rc == SQLITE_OK && cur->tree.state == prolly::kCursorOnEntry && res < 0) rc = prollyCursorNext(&cur->tree);
  if (rc != SQLITE_OK) return rc;
  // No committed entry is at or above the key, so the tree counts as past its last entry; a
  // backward step can then start from there.
  if (cur->tree.state != prolly::kCursorOnEntry) cur->tree.state = prolly::kCursorAtEnd;
  cur->mutIdx = -1;
  if (cur->pMutMap != nullptr) {
    rc = firstPendingAtOrAboveInt(cur, cur->curRowid, &cur->mutIdx);
    if (rc != SQLITE_OK) return rc;
  }
  cur->mutPhysIdx = -1;
  cur->physPos = 0;
  cur->treeSeekPending = 0;
  cur->mergeActive = 1;
  cur->curFlags &= static_cast<uint8_t>(~prolly::kCurKeyValid);
  return SQLITE_OK;
}

int resolveDeferredForward(ProllyBtCursor* cur) {
  int rc = positionAtDeferredKey(cur);
  int eof = 0;
  // No step is taken first: the deferred key is not a visible row, so the first visible entry at
  // or above it is already the next one. After a deferred seek to 20 between 10 and 30, Next gives
  // 30.
  if (rc == SQLITE_OK) rc = mergeScan(cur, 1, &eof);
  if (rc != SQLITE_OK) return rc;
  cur->lastDir = 1;
  return finishStep(cur, eof);
}

// Where a write by this cursor left it (curRowid) in tree-only mode, continued in merged mode.
int resumeAtRowid(ProllyBtCursor* cur, int dir) {
  uint8_t key[prolly::kIntKeySize];
  prolly::encodeIntKey(cur->curRowid, key);
  return resumeMergedScanAtKey(cur, key, prolly::kIntKeySize, dir);
}

int applyMergeStep(ProllyBtCursor* cur, int dir);

// A tree-only position stepping into a table that now has pending edits.
int enterMergedMode(ProllyBtCursor* cur, int dir) {
  int rc = cur->pMutMap != nullptr ? ensureOrder(cur->pMutMap) : SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  bool keyKnown = (cur->curFlags & (prolly::kCurKeyValid | prolly::kCurKeptDelete)) != 0;
  bool treeOnRowid = cur->tree.state == prolly::kCursorOnEntry && prollyCursorIntKey(&cur->tree) == cur->curRowid;
  // The rowid is known but the tree does not stand on it, so the tree position says nothing about
  // where the cursor is. The scan is rebuilt from the rowid instead and ends strictly past it.
  if (cur->curIntKey && keyKnown && !treeOnRowid) return resumeAtRowid(cur, dir);
  int32_t count = cur->pMutMap != nullptr ? cur->pMutMap->nEntry : 0;
  if (cur->tree.state == prolly::kCursorOnEntry) {
    const uint8_t* key;
    int32_t keyLength;
    cursorTreeKey(cur, &key, &keyLength);
    int32_t index = 0;
    rc = firstPendingAtOrAbove(cur, key, keyLength, &index);
    if (rc != SQLITE_OK) return rc;
    cur->mutIdx = dir > 0 ? index : index - 1;
  } else {
    cur->mutIdx = dir > 0 ? 0 : count - 1;
  }
  cur->mergeActive = 1;
  cur->mutPhysIdx = -1;
  cur->physPos = 0;
  if (pendingIndexValid(cur) && cur->tree.state == prolly::kCursorOnEntry &&
      mergeCompare(cur, orderedEntry(cur->pMutMap, cur->mutIdx)) == 0) {
    cur->mergeSrc = prolly::kMergeFromBoth;
  } else {
    cur->mergeSrc = cur->tree.state == prolly::kCursorOnEntry ? prolly::kMergeFromTree : prolly::kMergeFromPending;
  }
  return applyMergeStep(cur, dir);
}

// One step in three stages: settle any position left open by an earlier seek, advance the side or
// sides that supplied the current row, then let mergeScan choose the next visible row. Advancing
// before settling would move from a stale or unset position.
int applyMergeStep(ProllyBtCursor* cur, int dir) {
  ProllyMutMap* map = cur->pMutMap;
  // A hash lookup leaves a position in aEntry, which says nothing about neighbouring keys. It must
  // become a key-order index before the checks below read mutIdx.
  if (cur->physPos) {
    cur->mutIdx = map != nullptr ? prollyMutMapOrderIndexFromEntry(map, &map->aEntry[cur->mutPhysIdx]) : -1;
    cur->mutPhysIdx = -1;
    cur->physPos = 0;
  }
  if (cur->deferredSeek) {
    if (dir > 0) return resolveDeferredForward(cur);
    int rc = positionAtDeferredKey(cur);
    if (rc != SQLITE_OK) return rc;
    // Both sides stand at their first entry at or above the key, so both must move back. With key
    // 20, tree 10 and 30, pending 15 and 40, they go to 10 and 15, and mergeScan picks 15.
    cur->mergeSrc = prolly::kMergeFromBoth;
    // Positioning refreshes the cursor's table, which can swap in another pending map, so the
    // pointer read at the top may no longer be the right one.
    map = cur->pMutMap;
  } else {
    if (map != nullptr) {
      int rc = ensureOrder(map);
      if (rc != SQLITE_OK) return rc;
    }
    if (cur->treeSeekPending) {
      // A seek answered from the pending edits left the tree unsought. The cost is paid here, on
      // the first step, and a lookup that reads a single row never pays it.
      cur->treeSeekPending = 0;
      if (pendingIndexValid(cur)) {
        int rc = placeTreeAroundKey(cur, orderedEntry(map, cur->mutIdx), dir);
        if (rc != SQLITE_OK) return rc;
      }
    } else if (cur->lastDir == -dir && cur->mergeSrc == prolly::kMergeFromPending && pendingIndexValid(cur)) {
      // The walk turns round on a pending row while the tree waits on the old side. With tree 10
      // and 30 and pending 20, going forward leaves the tree on 30; Previous needs it on 10.
      int rc = placeTreeAroundKey(cur, orderedEntry(map, cur->mutIdx), dir);
      if (rc != SQLITE_OK) return rc;
    }
    if (cur->mergeSrc == prolly::kMergeFromTree && cur->tree.state == prolly::kCursorOnEntry && map != nullptr) {
      // Bring the pending index level with the tree: another cursor's write may have moved it.
      const uint8_t* key;
      int32_t keyLength;
      cursorTreeKey(cur, &key, &keyLength);
      int32_t index = 0;
      int rc = firstPendingAtOrAbove(cur, key, keyLength, &index);
      if (rc != SQLITE_OK) return rc;
      if (dir < 0 && !(index < map->nEntry && compareKeyBytes(orderedEntry(map, index)->pKey,
                                                              orderedEntry(map, index)->nKey, key, keyLength) == 0)) {
        index--;
      }
      cur->mutIdx = index;
    }
  }
  if (cur->mergeSrc != prolly::kMergeFromPending) {
    if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
    if (cur->tree.state == prolly::kCursorOnEntry || dir < 0) {
      int rc = stepTree(cur, dir);
      if (rc != SQLITE_OK) return rc;
    }
  }
  // A row held by both sides passes this line as well as the tree step above, which keeps the two
  // positions level.
  if (cur->mergeSrc != prolly::kMergeFromTree) cur->mutIdx += dir;
  int eof = 0;
  int rc = mergeScan(cur, dir, &eof);
  if (rc != SQLITE_OK) return rc;
  cur->lastDir = static_cast<int8_t>(dir);
  return finishStep(cur, eof);
}

}  // namespace

// Plain byte order, a shorter key sorting before any longer key it begins: {01, 02} is below {01,
// 02, 00}. The result is exactly -1, 0 or 1, and memcmp is not called when either key is empty.
int compareKeyBytes(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
  int32_t common = na < nb ? na : nb;
  int c = common > 0 ? std::memcmp(a, b, static_cast<size_t>(common)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

// Negative when the tree's key is below the pending one. The tree must be on an entry, since its
// key is read unconditionally.
int mergeCompare(const ProllyBtCursor* cur, const ProllyMutMapEntry* entry) {
  const uint8_t* key;
  int32_t keyLength;
  cursorTreeKey(cur, &key, &keyLength);
  return compareKeyBytes(key, keyLength, entry->pKey, entry->nKey);
}

// Settles on the first visible row from the current positions in direction dir and stays put if
// they already show one, so callers must advance past the old row first. On success without eof,
// mergeSrc names the side or sides holding the row.
int mergeScan(ProllyBtCursor* cur, int dir, int* eof) {
  *eof = 0;
  ProllyMutMap* map = cur->pMutMap;
  if (map != nullptr && map->nEntry > 0) {
    int rc = ensureOrder(map);
    if (rc != SQLITE_OK) return rc;
  }
  for (;;) {
    // Checked on every round because a long run of pending deletes keeps the loop going without
    // returning a row.
    if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
    bool pending = pendingIndexValid(cur);
    bool tree = cur->tree.state == prolly::kCursorOnEntry;
    if (!pending && !tree) {
      *eof = 1;
      return SQLITE_OK;
    }
    if (!pending) {
      cur->mergeSrc = prolly::kMergeFromTree;
      return SQLITE_OK;
    }
    const ProllyMutMapEntry* entry = orderedEntry(map, cur->mutIdx);
    bool insert = entry->op == prolly::kMutInsert;
    if (!tree) {
      if (insert) {
        cur->mergeSrc = prolly::kMergeFromPending;
        return SQLITE_OK;
      }
      // A pending delete with no tree entry left to hide has nothing to show, so it is passed
      // over.
      cur->mutIdx += dir;
      continue;
    }
    // Multiplying by dir makes negative mean "the tree comes first" both ways. Going backward with
    // tree 30 and pending 20, 1 * -1 = -1, so 30 is shown first.
    int c = mergeCompare(cur, entry) * dir;
    if (c < 0) {
      cur->mergeSrc = prolly::kMergeFromTree;
      return SQLITE_OK;
    }
    if (insert) {
      cur->mergeSrc = c > 0 ? prolly::kMergeFromPending : prolly::kMergeFromBoth;
      return SQLITE_OK;
    }
    cur->mutIdx += dir;
    // The delete hides a committed entry only when the keys match, so both sides move on. When c
    // is positive the tree is already beyond the deleted key and must stay.
    if (c == 0) {
      if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
      int rc = stepTree(cur, dir);
      if (rc != SQLITE_OK) return rc;
    }
  }
}

// physIdx is a position in aEntry, not in key order. The conversion waits for the first step, so a
// seek that is never stepped needs no ordering.
void setCursorToMutMapEntryPhys(ProllyBtCursor* cur, int32_t physIdx) {
  clearPayloadCache(cur);
  cur->mutIdx = -1;
  cur->mutPhysIdx = physIdx;
  cur->mergeActive = 1;
  cur->physPos = 1;
  // Callers that still owe a tree seek must set this flag after the call, as
  // prollyBtCursorTableMoveto does, because it is reset here.
  cur->treeSeekPending = 0;
  cur->deferredSeek = 0;
  cur->mergeSrc = prolly::kMergeFromPending;
  cur->eState = prolly::kCursorValid;
  cur->curFlags &= static_cast<uint8_t>(~prolly::kCurAtLast);
  if (cur->curIntKey) {
    const ProllyMutMapEntry* entry = &cur->pMutMap->aEntry[physIdx];
    cur->curRowid = entry->nKey == 8 ? prollyMutMapEntryIntKey(entry) : 0;
    cur->curFlags |= prolly::kCurKeyValid;
  } else {
    cur->curFlags &= static_cast<uint8_t>(~prolly::kCurKeyValid);
  }
}

// A deferred seek has already reported -1, a row below the key, without finding one. This makes
// that answer real: after a seek to 20 between 10 and 30 it lands on 10, or leaves the cursor
// invalid when nothing is below.
int resolveDeferredBackward(ProllyBtCursor* cur) {
  if (!cur->deferredSeek) return SQLITE_OK;
  int rc = positionAtDeferredKey(cur);
  if (rc == SQLITE_OK) {
    cur->mergeSrc = prolly::kMergeFromBoth;
    rc = prollyCursorPrev(&cur->tree);
    cur->mutIdx -= 1;
  }
  int eof = 0;
  if (rc == SQLITE_OK) rc = mergeScan(cur, -1, &eof);
  if (rc != SQLITE_OK) {
    tripCursor(cur, rc);
    return rc;
  }
  cur->lastDir = -1;
  // Reaching the end is not an error here; eState carries it, so the SQLITE_DONE is dropped.
  finishStep(cur, eof);
  return SQLITE_OK;
}

void clearMergeState(ProllyBtCursor* cur) {
  cur->mutIdx = -1;
  cur->mutPhysIdx = -1;
  cur->mergeActive = 0;
  cur->physPos = 0;
  cur->treeSeekPending = 0;
  cur->deferredSeek = 0;
  cur->mergeSrc = prolly::kMergeFromTree;
  // Zero matches neither direction, so the first step after a reset is not taken for a change of
  // direction.
  cur->lastDir = 0;
}

// *res is 0 when the entry found has exactly this key, 1 when it is above, and -1 when nothing is
// at or above; in that last case the cursor is left invalid.
int seekMergedAtOrAbove(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int* res) {
  clearPayloadCache(cur);
  clearMergeState(cur);
  cur->curFlags &= static_cast<uint8_t>(~(prolly::kCurAtLast | prolly::kCurKeyValid | prolly::kCurKeptDelete));
  ProllyMutMap* map = refreshCursorTable(cur);
  int treeRes = 0;
  int rc = seekTree(cur, key, keyLength, &treeRes);
  if (rc == SQLITE_OK && cur->tree.state == prolly::kCursorOnEntry && treeRes < 0) rc = prollyCursorNext(&cur->tree);
  if (rc != SQLITE_OK) return rc;
  if (cur->tree.state != prolly::kCursorOnEntry) cur->tree.state = prolly::kCursorAtEnd;
  int eof = 0;
  if (map != nullptr && map->nEntry > 0) {
    cur->mergeActive = 1;
    rc = firstPendingAtOrAbove(cur, key, keyLength, &cur->mutIdx);
    if (rc == SQLITE_OK) rc = mergeScan(cur, 1, &eof);
    if (rc != SQLITE_OK) return rc;
  } else {
    eof = cur->tree.state != prolly::kCursorOnEntry;
  }
  cur->lastDir = 1;
  finishStep(cur, eof);
  if (eof) {
    *res = -1;
    return SQLITE_OK;
  }
  const uint8_t* current;
  int32_t currentLength;
  // The tree seek's own result cannot be reused: if the tree holds 20 but a pending delete hides
  // it, the scan moves on to 30 and the answer must be 1, not 0.
  rc = cursorCurrentKey(cur, &current, &currentLength);
  if (rc != SQLITE_OK) return rc;
  *res = compareKeyBytes(current, currentLength, key, keyLength) == 0 ? 0 : 1;
  return SQLITE_OK;
}

// False with *rc still SQLITE_OK means there is no entry to read a key from. For a pending entry
// the pointer refers to the entry's own bytes, so it must not outlive the entry.
bool cursorEntryKey(ProllyBtCursor* cur, const uint8_t** key, int32_t* keyLength, int* rc) {
  *rc = SQLITE_OK;
  if (cursorOnPendingEntry(cur)) {
    ProllyMutMapEntry* entry = nullptr;
    *rc = currentMutMapEntry(cur, &entry);
    if (*rc != SQLITE_OK || entry == nullptr) return false;
    *key = entry->pKey;
    *keyLength = entry->nKey;
    return true;
  }
  if (cur->tree.state != prolly::kCursorOnEntry) return false;
  cursorTreeKey(cur, key, keyLength);
  return true;
}

int cursorCurrentKey(ProllyBtCursor* cur, const uint8_t** key, int32_t* keyLength) {
  int rc = SQLITE_OK;
  if (cursorEntryKey(cur, key, keyLength, &rc)) return SQLITE_OK;
  return rc != SQLITE_OK ? rc : SQLITE_CORRUPT_BKPT;
}

// Goes to the first visible row strictly past key in direction dir, whether or not the key still
// exists on either side.
int resumeMergedScanAtKey(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int dir) {
  refreshCursorTable(cur);
  if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
  int res = 0;
  int rc = seekTree(cur, key, keyLength, &res);
  if (rc != SQLITE_OK) return rc;
  // The tree steps unless it already landed beyond the key. Forward from 20, a landing on 30
  // stays, while landings on 20 or 10 move on.
  if (cur->tree.state == prolly::kCursorOnEntry && !(res != 0 && (res > 0) == (dir > 0))) rc = stepTree(cur, dir);
  if (rc != SQLITE_OK) return rc;
  ProllyMutMap* map = cur->pMutMap;
  int32_t index = 0;
  if (map != nullptr && map->nEntry > 0) {
    rc = firstPendingAtOrAbove(cur, key, keyLength, &index);
    if (rc != SQLITE_OK) return rc;
    if (dir < 0) {
      // The index is the first pending key at or above, so the one before it is strictly below,
      // even when the key itself is pending.
      index--;
    } else if (index < map->nEntry) {
      const ProllyMutMapEntry* entry = orderedEntry(map, index);
      if (compareKeyBytes(entry->pKey, entry->nKey, key, keyLength) == 0) index++;
    }
  }
  cur->mutIdx = index;
  cur->mutPhysIdx = -1;
  cur->mergeActive = 1;
  cur->physPos = 0;
  cur->treeSeekPending = 0;
  cur->deferredSeek = 0;
  cur->lastDir = static_cast<int8_t>(dir);
  int eof = 0;
  rc = mergeScan(cur, dir, &eof);
  if (rc != SQLITE_OK) return rc;
  return finishStep(cur, eof);
}

int prollyCursorMergedStep(ProllyBtCursor* cur, int dir) {
  if (!cur->mergeActive) return enterMergedMode(cur, dir);
  return applyMergeStep(cur, dir);
}
