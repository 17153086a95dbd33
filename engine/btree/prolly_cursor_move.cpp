// Positioning versioned cursors: first, last, next, previous, integer seeks (answered lazily where
// the pending edits or the append hint already tell that the key is absent from the tree),
// emptiness, and restoring a position saved before a write.
#include <cstring>

#include "btree/prolly_cursor.h"

namespace {

constexpr uint8_t kMoveClearedFlags = prolly::kCurKeyValid | prolly::kCurAtLast | prolly::kCurKeptDelete;
constexpr uint8_t kDegenerateSchemaRow[] = {0x06, 0x00, 0x00, 0x00, 0x00, 0x00};

bool hasPendingEdits(const ProllyBtCursor* cur) { return cur->pMutMap != nullptr && cur->pMutMap->nEntry > 0; }

// Rows of five NULLs that an out-of-memory rollback can leave in the schema table are never shown.
int skipDegenerateSchemaRows(ProllyBtCursor* cur, int dir, int* pRes) {
  // Only table 1 with integer keys, on a connection that has the filter switched on, pays for
  // reading each row's payload.
  if (cur->iTable != 1 || !cur->curIntKey || !cursorBtree(cur)->schemaRowFilter) return SQLITE_OK;
  while (cur->eState == prolly::kCursorValid) {
    const uint8_t* payload = nullptr;
    int32_t length = 0;
    int rc = getCursorPayload(cur, &payload, &length);
    if (rc != SQLITE_OK) return rc;
    // The length is compared first, so memcmp never reads past a shorter payload.
    if (length != static_cast<int32_t>(sizeof(kDegenerateSchemaRow)) ||
        std::memcmp(payload, kDegenerateSchemaRow, sizeof(kDegenerateSchemaRow)) != 0) {
      return SQLITE_OK;
    }
    clearPayloadCache(cur);
    rc = dir > 0 ? prollyBtCursorNext(&cur->base, 0) : prollyBtCursorPrevious(&cur->base, 0);
    if (rc == SQLITE_DONE) {
      // The skipped rows were the last ones in this direction, so a caller such as moveToEnd
      // reports no row although the tree was not empty.
      if (pRes != nullptr) *pRes = 1;
      return SQLITE_OK;
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// dir is the direction in which a walk would continue from the end reached: 1 goes to the first
// row, -1 to the last.
int moveToEnd(ProllyBtCursor* cur, int dir, int* pRes) {
  clearPayloadCache(cur);
  cur->nSeekKey = 0;
  cur->nBoundKey = 0;
  refreshCursorTable(cur);
  if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
  int empty = 0;
  int rc = dir > 0 ? prollyCursorFirst(&cur->tree, &empty) : prollyCursorLast(&cur->tree, &empty);
  clearMergeState(cur);
  cur->curFlags &= static_cast<uint8_t>(~kMoveClearedFlags);
  if (rc != SQLITE_OK) {
    tripCursor(cur, rc);
    return rc;
  }
  if (!hasPendingEdits(cur)) {
    *pRes = empty;
    cur->eState = empty ? prolly::kCursorInvalid : prolly::kCursorValid;
    if (!empty) cacheTreePayload(cur);
  } else {
    // mutIdx counts in key order, so the order must exist before either end of the map can be
    // chosen.
    rc = ensureOrder(cur->pMutMap);
    if (rc != SQLITE_OK) return rc;
    cur->mergeActive = 1;
    cur->mutIdx = dir > 0 ? 0 : cur->pMutMap->nEntry - 1;
    int eof = 0;
    // The end entries may be hidden. With a tree holding only 10 and a pending delete of 10, the
    // scan reports eof and the cursor is invalid, even though the tree itself was not empty.
    rc = mergeScan(cur, dir, &eof);
    if (rc != SQLITE_OK) return rc;
    cur->lastDir = static_cast<int8_t>(dir);
    *pRes = eof;
    cur->eState = eof ? prolly::kCursorInvalid : prolly::kCursorValid;
    if (!eof && cur->mergeSrc == prolly::kMergeFromTree) cacheTreePayload(cur);
  }
  // Lets a following Next in merged mode end at once. It is set before the filter below runs,
  // because any move back made there clears it again.
  if (dir < 0 && cur->eState == prolly::kCursorValid) cur->curFlags |= prolly::kCurAtLast;
  return skipDegenerateSchemaRows(cur, dir, pRes);
}

// The common start of Next and Previous: SQLITE_OK to go on moving, anything else is the answer
// (*done set).
int prepareStep(ProllyBtCursor* cur, int dir, bool* done) {
  *done = true;
  clearPayloadCache(cur);
  if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
  switch (cur->eState) {
    case prolly::kCursorInvalid:
      return SQLITE_DONE;
    case prolly::kCursorFault:
      // In the fault state skipNext holds the error code rather than a direction.
      return cur->skipNext;
    case prolly::kCursorRequireSeek: {
      int different = 0;
      int rc = restoreCursorPosition(cur, &different);
      if (rc != SQLITE_OK) return rc;
      if (cur->eState == prolly::kCursorInvalid) return SQLITE_DONE;
      // The restore landed on a neighbour of the saved row. The repeated call takes the skip case,
      // which sets the state to valid, so it goes no deeper.
      if (cur->eState == prolly::kCursorSkipNext) return prepareStep(cur, dir, done);
      break;
    }
    case prolly::kCursorSkipNext: {
      cur->eState = prolly::kCursorValid;
      // The cursor already stands on the neighbour in this direction. If row 20 vanished and the
      // restore landed on 30 with skipNext 1, Next stays on 30, while Previous still has to step
      // back from it.
      if ((dir > 0 && cur->skipNext > 0) || (dir < 0 && cur->skipNext < 0)) return SQLITE_OK;
      break;
    }
    default:
      break;
  }
  *done = false;
  return SQLITE_OK;
}

// A blob-keyed row kept in memory while a flush dropped its tree position (a pinned cursor): the
// key it continues from, rebuilt before the step empties the payload cache. False for any other
// position.
bool detachedBlobRowKey(ProllyBtCursor* cur, const uint8_t** key, int32_t* keyLength, int* rc) {
  *rc = SQLITE_OK;
  // Each condition excludes a position that can be continued some other way: by rowid, through the
  // merge state, or from the tree entry itself. Without a payload there is no record to build a
  // key from.
  if (cur->curIntKey || cur->eState != prolly::kCursorValid || cur->mergeActive ||
      cur->tree.state == prolly::kCursorOnEntry || cur->pPayload == nullptr || cur->nPayload < 1) {
    return false;
  }
  *rc = cursorRecordKey(cur, cur->pPayload, cur->nPayload, key, keyLength);
  return *rc == SQLITE_OK;
}

int step(ProllyBtCursor* cur, int dir) {
  const uint8_t* detachedKey = nullptr;
  int32_t detachedKeyLength = 0;
  int rc = SQLITE_OK;
  bool detached = detachedBlobRowKey(cur, &detachedKey, &detachedKeyLength, &rc);
  if (rc != SQLITE_OK) return rc;
  bool done = false;
  rc = prepareStep(cur, dir, &done);
  if (done) return rc;
  if (cur->mergeActive && dir > 0 && (cur->curFlags & prolly::kCurAtLast)) {
    // The cursor is known to be on the last merged row, so a forward step ends here without
    // touching the tree or the pending map.
    cur->curFlags &= static_cast<uint8_t>(~kMoveClearedFlags);
    cur->eState = prolly::kCursorInvalid;
    return SQLITE_DONE;
  }
  // A pinned cursor whose tree a flush dropped continues from the row it kept.
  bool resumeFromRowid = cur->curIntKey && cur->tree.state != prolly::kCursorOnEntry &&
                         (cur->curFlags & (prolly::kCurKeyValid | prolly::kCurKeptDelete)) != 0;
  if (detached) {
    // The kept row's key replaces the lost tree position, and the resumed scan goes strictly past
    // it, so the row is not returned twice.
    rc = resumeMergedScanAtKey(cur, detachedKey, detachedKeyLength, dir);
    cur->curFlags &= static_cast<uint8_t>(~kMoveClearedFlags);
    if (rc != SQLITE_OK) return rc;
  } else if (!cur->mergeActive && !hasPendingEdits(cur) && !resumeFromRowid) {
    cur->curFlags &= static_cast<uint8_t>(~kMoveClearedFlags);
    if (cur->tree.state != prolly::kCursorOnEntry) {
      cur->eState = prolly::kCursorInvalid;
      return SQLITE_DONE;
    }
    rc = dir > 0 ? prollyCursorNext(&cur->tree) : prollyCursorPrev(&cur->tree);
    if (rc != SQLITE_OK) return rc;
    if (cur->tree.state != prolly::kCursorOnEntry) {
      cur->eState = prolly::kCursorInvalid;
      return SQLITE_DONE;
    }
    cur->eState = prolly::kCursorValid;
    cacheTreePayload(cur);
  } else {
    rc = prollyCursorMergedStep(cur, dir);
    // Cleared only after the step, because enterMergedMode reads the key-valid and kept-delete
    // flags to decide whether to continue from curRowid.
    cur->curFlags &= static_cast<uint8_t>(~kMoveClearedFlags);
    if (rc != SQLITE_OK) return rc;
  }
  if (cur->pMutMap == nullptr && dir > 0) return SQLITE_OK;
  int res = 0;
  rc = skipDegenerateSchemaRows(cur, dir, &res);
  if (rc != SQLITE_OK) return rc;
  // The filter can run off the end while returning SQLITE_OK, so the state, not rc, tells whether
  // a row is left.
  return cur->eState == prolly::kCursorValid ? SQLITE_OK : SQLITE_DONE;
}

// Within the current leaf of a table or index without pending edits: no call into the tree or the
// map.
bool tryFastNext(ProllyBtCursor* cur) {
  // Any pending map, merge state or owned payload sends the step down the full path, which handles
  // them.
  if (cur->eState != prolly::kCursorValid || cur->tree.state != prolly::kCursorOnEntry || cur->mergeActive ||
      cur->pMutMap != nullptr || cur->payloadOwned) {
    return false;
  }
  ProllyCursorFrame& leaf = cur->tree.levels[cur->tree.depth];
  // The last entry of a leaf needs a move to another leaf: with count 4, indexes 0 to 2 advance
  // here and index 3 is left to step.
  if (leaf.index + 1 >= leaf.entry->node.count) return false;
  leaf.index++;
  // Dropping the pointer without freeing it is correct only because an owned payload was turned
  // away above.
  cur->pPayload = nullptr;
  cur->nPayload = 0;
  cacheTreePayload(cur);
  cur->curFlags &= static_cast<uint8_t>(~kMoveClearedFlags);
  return true;
}

// The hint counts only inside an explicit transaction with no savepoint open, and only while the
// table's root is the one it was recorded for; a different root is a different set of keys.
bool appendHintApplies(const ProllyBtCursor* cur, const TableEntry* entry) {
  sqlite3* db = cur->base.pBtree->db;
  return db != nullptr && !db->autoCommit && db->pSavepoint == nullptr && entry->appendHintValid &&
         entry->appendHintRoot == entry->root;
}

// The tree landed below the key: every key from there on is known to be absent from the tree.
void updateAppendHint(const ProllyBtCursor* cur, TableEntry* entry, int64_t key) {
  sqlite3* db = cur->base.pBtree->db;
  if (db == nullptr || db->autoCommit || db->pSavepoint != nullptr) return;
  // The hint is a lower bound, so the smaller key covers more. A valid hint of 50 is kept when 60
  // is learned, while a hint of 100 is replaced by 60.
  if (entry->appendHintValid && entry->appendHintRoot == entry->root && entry->appendHintKey <= key) {
    return;
  }
  entry->appendHintKey = key;
  entry->appendHintRoot = entry->root;
  entry->appendHintValid = 1;
}

// Answers "below the key" without looking for the row that is below. The tree stays unsought until
// a forward step, a backward step or an end-of-file check resolves the seek from curRowid.
int deferSeek(ProllyBtCursor* cur, int64_t key, int* pRes) {
  *pRes = -1;
  cur->eState = prolly::kCursorValid;
  // curRowid is about to hold the key that was sought, which is not the rowid of any row under the
  // cursor.
  cur->curFlags &= static_cast<uint8_t>(~prolly::kCurKeyValid);
  cur->deferredSeek = 1;
  cur->mergeActive = 1;
  cur->curRowid = key;
  return SQLITE_OK;
}

// Whether a key above the last appended one is known absent without a tree seek.
bool appendBeyondTree(const ProllyBtCursor* cur, const TableEntry* entry, const ProllyMutMap* map, int64_t key) {
  if (!map->isIntKey || !map->appendSorted) return false;
  // In an append-sorted map the last entry is also the largest, so one comparison rules out the
  // whole map. The map must not be empty; prollyBtCursorTableMoveto checks that first.
  int64_t lastAppended = prollyMutMapEntryIntKey(&map->aEntry[map->nEntry - 1]);
  if (key <= lastAppended) return false;
  if (prollyHashIsEmpty(&entry->root)) return true;
  // With 100 appended last and a hint of 90, key 101 is above all pending keys and within the
  // range known to be absent from the tree, so no search is needed.
  return appendHintApplies(cur, entry) && key >= entry->appendHintKey;
}

// The integer key is not in the pending map: an insert of it right after this seek appends without
// looking it up again.
void rememberPendingMiss(ProllyBtCursor* cur, const ProllyMutMap* map, int64_t key) {
  cur->missCached = 1;
  cur->missKeyInt = key;
  cur->missKeyLength = 8;
  // Ties the miss to the map's present state: once the counter differs, the map has changed and
  // the miss proves nothing.
  cur->missKeyChangeCounter = map->changeCounter;
}

int seekTreeOnly(ProllyBtCursor* cur, TableEntry* entry, int64_t key, int* pRes) {
  refreshCursorRoot(cur);
  // With no root there is nothing to seek, so the tree cursor is closed and the caller is told the
  // key lies above everything.
  if (prollyHashIsEmpty(&cur->tree.root)) {
    prollyCursorClose(&cur->tree);
    *pRes = -1;
    cur->eState = prolly::kCursorInvalid;
    return SQLITE_OK;
  }
  int res = 0;
  int rc = prollyCursorSeekInt(&cur->tree, key, &res);
  if (rc != SQLITE_OK) {
    tripCursor(cur, rc);
    return rc;
  }
  *pRes = res;
  // No entry was landed on, so the cursor has no row, whatever sign *pRes holds.
  if (cur->tree.state != prolly::kCursorOnEntry) {
    cur->eState = prolly::kCursorInvalid;
    return SQLITE_OK;
  }
  // curRowid is marked valid only on an exact hit. Otherwise the cursor rests on a neighbour and
  // *pRes says on which side of the key it is.
  if (res == 0) {
    cur->curFlags |= prolly::kCurKeyValid;
    cur->curRowid = key;
  } else if (res < 0 && entry != nullptr) {
    updateAppendHint(cur, entry, key);
  }
  cur->eState = prolly::kCursorValid;
  cacheTreePayload(cur);
  return SQLITE_OK;
}

}  // namespace

// A table without a pending map leaves the cursor's own map in place. A different one replaces it,
// and the old map is released before the pointer is overwritten.
ProllyMutMap* adoptTableMutMap(ProllyBtCursor* cur, const TableEntry* entry) {
  if (entry != nullptr && entry->pending != nullptr && entry->pending != cur->pMutMap) {
    dropCursorPendingMap(cur);
    cur->pMutMap = entry->pending;
  }
  return cur->pMutMap;
}

// Only the root is brought up to date; the tree position still belongs to the earlier root until
// the next seek or move.
ProllyMutMap* refreshCursorTable(ProllyBtCursor* cur) {
  const TableEntry* entry = findTable(cursorBtree(cur), cur->iTable);
  if (entry != nullptr) cur->tree.root = entry->root;
  return adoptTableMutMap(cur, entry);
}

int prollyBtCursorFirst(BtCursor* pCur, int* pRes) {
  return moveToEnd(reinterpret_cast<ProllyBtCursor*>(pCur), 1, pRes);
}

int prollyBtCursorLast(BtCursor* pCur, int* pRes) {
  return moveToEnd(reinterpret_cast<ProllyBtCursor*>(pCur), -1, pRes);
}

int prollyBtCursorNext(BtCursor* pCur, int /*flags*/) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  // The interrupt is tested after the fast move, so the cursor has already advanced when
  // SQLITE_INTERRUPT is returned.
  if (tryFastNext(cur)) return cursorInterrupted(cur) ? SQLITE_INTERRUPT : SQLITE_OK;
  return step(cur, 1);
}

int prollyBtCursorPrevious(BtCursor* pCur, int /*flags*/) {
  return step(reinterpret_cast<ProllyBtCursor*>(pCur), -1);
}

int prollyBtCursorEof(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  // A seek that reported -1 must be resolved here, since only then is it known whether a lower row
  // exists. A failure reads as the end, its code having gone to tripCursor.
  if (resolveDeferredBackward(cur) != SQLITE_OK) return 1;
  return cur->eState != prolly::kCursorValid;
}

// Looks only at the root and the number of pending edits and moves no cursor. Pending deletes
// count as edits, so 0 does not promise a visible row, while 1 means there is none.
int prollyBtCursorIsEmpty(BtCursor* pCur, int* pRes) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  const TableEntry* entry = findTable(cursorBtree(cur), cur->iTable);
  if (entry == nullptr) {
    *pRes = 1;
  } else if (prollyHashIsEmpty(&entry->root)) {
    *pRes = entry->pending == nullptr || entry->pending->nEntry == 0;
  } else {
    *pRes = 0;
  }
  return SQLITE_OK;
}

// Tries the cheapest proof first: no pending edits at all, then an append beyond every known key,
// then the pending map, and the tree last. Each way of finding the key absent amid pending edits
// ends in deferSeek.
int prollyBtCursorTableMoveto(BtCursor* pCur, i64 intKey, int /*biasRight*/, int* pRes) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  clearMergeState(cur);
  clearPayloadCache(cur);
  cur->nSeekKey = 0;
  cur->nBoundKey = 0;
  // Every repositioning leaves the last entry: a stale at-last flag would end the next step early.
  cur->curFlags &= static_cast<uint8_t>(~kMoveClearedFlags);
  TableEntry* entry = findTable(cursorBtree(cur), cur->iTable);
  ProllyMutMap* map = adoptTableMutMap(cur, entry);
  if (map == nullptr || map->nEntry == 0) return seekTreeOnly(cur, entry, intKey, pRes);
  if (entry != nullptr && appendBeyondTree(cur, entry, map, intKey)) {
    rememberPendingMiss(cur, map, intKey);
    return deferSeek(cur, intKey, pRes);
  }
  ProllyMutMapEntry* found = nullptr;
  int rc = prollyMutMapFindRc(map, nullptr, 0, intKey, &found);
  if (rc != SQLITE_OK) return rc;
  // A pending delete settles the question whatever the tree holds, so the tree is not consulted.
  if (found != nullptr && found->op == prolly::kMutDelete) return deferSeek(cur, intKey, pRes);
  if (found != nullptr) {
    if (cursorIsPinned(cur)) return SQLITE_CONSTRAINT_PINNED;
    setCursorToMutMapEntryPhys(cur, static_cast<int32_t>(found - map->aEntry));
    // Set after the call above, which resets it; without it the first step would start from a tree
    // position unrelated to this key.
    cur->treeSeekPending = 1;
    *pRes = 0;
    return SQLITE_OK;
  }
  rememberPendingMiss(cur, map, intKey);
  refreshCursorRoot(cur);
  if (prollyHashIsEmpty(&cur->tree.root)) return deferSeek(cur, intKey, pRes);
  int res = 0;
  rc = prollyCursorSeekInt(&cur->tree, intKey, &res);
  if (rc != SQLITE_OK) {
    tripCursor(cur, rc);
    return rc;
  }
  if (res == 0 && cur->tree.state == prolly::kCursorOnEntry) {
    *pRes = 0;
    cur->eState = prolly::kCursorValid;
    cur->curFlags |= prolly::kCurKeyValid;
    cur->curRowid = intKey;
    // The row comes from the tree, but other edits are pending, so later steps must merge. mutIdx
    // is still unset and is brought level with the tree by the next step.
    cur->mergeActive = 1;
    cur->mergeSrc = prolly::kMergeFromTree;
    cacheTreePayload(cur);
    return SQLITE_OK;
  }
  if (res < 0 && cur->tree.state == prolly::kCursorOnEntry && entry != nullptr) updateAppendHint(cur, entry, intKey);
  return deferSeek(cur, intKey, pRes);
}

int restoreCursorPosition(ProllyBtCursor* cur, int* differentRow) {
  *differentRow = 0;
  if (cur->eState != prolly::kCursorRequireSeek) return SQLITE_OK;
  refreshCursorRoot(cur);
  int res = 0;
  int rc;
  if (cur->curIntKey) {
    rc = prollyBtCursorTableMoveto(&cur->base, cur->savedIntKey, 0, &res);
  } else {
    int32_t keyLength = cur->nSavedKey;
    uint8_t* key = cur->pSavedKey;
    // The saved key is detached before the seek and then freed here on every path, so nothing
    // reached from the seek can see or free it a second time.
    cur->pSavedKey = nullptr;
    cur->nSavedKey = 0;
    if (keyLength <= 0) {
      sqlite3_free(key);
      cur->eState = prolly::kCursorInvalid;
      *differentRow = 1;
      return SQLITE_OK;
    }
    rc = seekMergedAtOrAbove(cur, key, keyLength, &res);
    sqlite3_free(key);
  }
  if (rc != SQLITE_OK) {
    tripCursor(cur, rc);
    *differentRow = 1;
    return rc;
  }
  // A deferred seek counts as settled although the row is gone: the next step resolves it from
  // curRowid, so no skipNext is needed.
  if (res == 0 || cur->deferredSeek) {
    if (cur->eState != prolly::kCursorInvalid) cur->eState = prolly::kCursorValid;
    *differentRow = cur->deferredSeek || cursorOnPendingEntry(cur);
    return SQLITE_OK;
  }
  if (cur->eState == prolly::kCursorValid) {
    // The saved row is gone and the cursor rests on a neighbour. The sign of res, 1 for above and
    // -1 for below, lets prepareStep recognise a step that has in effect already been made.
    cur->eState = prolly::kCursorSkipNext;
    cur->skipNext = res;
  }
  *differentRow = 1;
  return SQLITE_OK;
}

int prollyBtCursorCursorRestore(BtCursor* pCur, int* pDifferentRow) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  switch (cur->eState) {
    case prolly::kCursorFault:
      *pDifferentRow = 1;
      return cur->skipNext;
    case prolly::kCursorRequireSeek:
      return restoreCursorPosition(cur, pDifferentRow);
    case prolly::kCursorValid:
      *pDifferentRow = 0;
      return SQLITE_OK;
    // An invalid cursor and one resting on a neighbour both land here: neither is on the row it
    // was saved on.
    default:
      *pDifferentRow = 1;
      return SQLITE_OK;
  }
}

int prollyBtCursorCursorHasMoved(BtCursor* pCur) {
  // Resting on a neighbour after a restore counts as moved too, since only the valid state passes.
  return reinterpret_cast<ProllyBtCursor*>(pCur)->eState != prolly::kCursorValid;
}

int prollyBtCursorCursorIsValidNN(BtCursor* pCur) {
  return reinterpret_cast<ProllyBtCursor*>(pCur)->eState == prolly::kCursorValid;
}

int prollyBtCursorClearTableOfCursor(BtCursor* pCur) {
  Btree* p = pCur->pBtree;
  if (p == nullptr) return SQLITE_OK;
  // Goes through the owning tree's operation table, and the null argument means no count of
  // cleared rows is asked for.
  return p->pOps->ClearTable(p, static_cast<int>(reinterpret_cast<ProllyBtCursor*>(pCur)->iTable), nullptr);
}
