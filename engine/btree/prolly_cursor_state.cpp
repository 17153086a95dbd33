// Cursor state changes that the btree operations make on cursors they do not move: tripping them
// into the fault state, saving their position before their table changes, and detaching them from
// a table's pending edits.
#include <cstring>

#include "btree/prolly_cursor.h"
#include "prolly/node.h"

namespace {

// Copies a blob key into the cursor's saved-key slot; an empty key saves nothing.
int saveBlobKey(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength) {
  // The old key is released before the length is checked, so an empty key or a failed allocation
  // leaves the slot null with length 0, not holding a stale key.
  sqlite3_free(cur->pSavedKey);
  cur->pSavedKey = nullptr;
  cur->nSavedKey = 0;
  if (keyLength <= 0) return SQLITE_OK;
  cur->pSavedKey = static_cast<uint8_t*>(sqlite3_malloc(keyLength));
  if (cur->pSavedKey == nullptr) return SQLITE_NOMEM;
  std::memcpy(cur->pSavedKey, key, static_cast<size_t>(keyLength));
  cur->nSavedKey = keyLength;
  return SQLITE_OK;
}

}  // namespace

// Frees the bytes only when payloadOwned marks them as the cursor's own copy; a borrowed pointer
// is just forgotten.
void clearPayloadCache(ProllyBtCursor* cur) {
  if (cur->payloadOwned) sqlite3_free(const_cast<uint8_t*>(cur->pPayload));
  cur->pPayload = nullptr;
  cur->nPayload = 0;
  cur->payloadOwned = 0;
}

// The error code is parked in skipNext, which in other states holds a step direction. The saved
// key and the pending map pointer stay as they are.
void tripCursor(ProllyBtCursor* cur, int rc) {
  clearPayloadCache(cur);
  cur->eState = prolly::kCursorFault;
  cur->skipNext = rc;
  cur->mergeActive = 0;
  cur->physPos = 0;
  cur->treeSeekPending = 0;
  cur->deferredSeek = 0;
  cur->mutIdx = -1;
  cur->mutPhysIdx = -1;
  prollyCursorClose(&cur->tree);
}

// Table number 0 trips every cursor in the store's list.
void invalidateCursors(ProllyStore* store, uint32_t tableNumber, int rc) {
  for (ProllyBtCursor* cur = store->pCursor; cur != nullptr; cur = cur->pNext) {
    if (tableNumber == 0 || cur->iTable == tableNumber) tripCursor(cur, rc);
  }
}

// The entry indexes and the cached miss mean nothing without the map, so they are reset with the
// pointer; eState and the tree position stay.
void dropCursorPendingMap(ProllyBtCursor* cur) {
  cur->pMutMap = nullptr;
  cur->mutIdx = -1;
  cur->mutPhysIdx = -1;
  cur->physPos = 0;
  cur->missCached = 0;
}

// A null entry with SQLITE_OK means there is no map or the index is out of range, so callers test
// both results.
int currentMutMapEntry(ProllyBtCursor* cur, ProllyMutMapEntry** entry) {
  *entry = nullptr;
  ProllyMutMap* map = cur->pMutMap;
  if (map == nullptr) return SQLITE_OK;
  if (cur->physPos) {
    if (cur->mutPhysIdx >= 0 && cur->mutPhysIdx < map->nEntry) *entry = &map->aEntry[cur->mutPhysIdx];
    return SQLITE_OK;
  }
  // Here mutIdx is a rank in key order, translated through aOrder, which must be current first:
  // with aOrder {2, 0, 1}, rank 0 is aEntry[2]. A physical position indexes aEntry directly.
  int rc = ensureOrder(map);
  if (rc != SQLITE_OK) return rc;
  if (cur->mutIdx >= 0 && cur->mutIdx < map->nEntry) *entry = &map->aEntry[map->aOrder[cur->mutIdx]];
  return SQLITE_OK;
}

// Success does not promise kCursorRequireSeek: other states return untouched, and a cursor with no
// recoverable key becomes invalid. skipNext is kept.
int saveCursorPosition(ProllyBtCursor* cur) {
  if (cur->eState != prolly::kCursorValid && cur->eState != prolly::kCursorSkipNext) return SQLITE_OK;
  // A pinned cursor is refused unchanged, which fails a write that needs it saved; a flush copies
  // its row instead of calling this.
  if (cursorIsPinned(cur)) return SQLITE_CONSTRAINT_PINNED;
  bool pending = cursorOnPendingEntry(cur);
  if (cur->tree.state != prolly::kCursorOnEntry && !pending) {
    int rc = SQLITE_OK;
    if (cur->curIntKey && (cur->curFlags & prolly::kCurKeyValid)) {
      cur->savedIntKey = cur->curRowid;
      cur->eState = prolly::kCursorRequireSeek;
    } else if (!cur->curIntKey && cur->pPayload != nullptr && cur->nPayload > 0) {
      // A row kept in memory without its tree position (a pinned cursor across a flush).
      const uint8_t* key = nullptr;
      int32_t keyLength = 0;
      rc = cursorRecordKey(cur, cur->pPayload, cur->nPayload, &key, &keyLength);
      if (rc == SQLITE_OK) rc = saveBlobKey(cur, key, keyLength);
      if (rc == SQLITE_OK) cur->eState = prolly::kCursorRequireSeek;
    } else {
      cur->eState = prolly::kCursorInvalid;
    }
    // The payload is the source of a rebuilt blob key, so it is released only after success; on
    // failure the row and state remain.
    if (rc == SQLITE_OK) clearPayloadCache(cur);
    return rc;
  }
  clearPayloadCache(cur);
  ProllyMutMapEntry* entry = nullptr;
  if (pending) {
    int rc = currentMutMapEntry(cur, &entry);
    if (rc != SQLITE_OK) return rc;
  }
  if (cur->curIntKey) {
    cur->savedIntKey = entry != nullptr ? prollyMutMapEntryIntKey(entry) : prollyCursorIntKey(&cur->tree);
  } else if (entry != nullptr) {
    int rc = saveBlobKey(cur, entry->pKey, entry->nKey);
    if (rc != SQLITE_OK) return rc;
  } else {
    const ProllyNode* leaf = prolly::cursorLeaf(&cur->tree);
    int at = cur->tree.levels[cur->tree.depth].index;
    int rc = saveBlobKey(cur, prolly::nodeKey(leaf, at), prolly::nodeKeyLength(leaf, at));
    if (rc != SQLITE_OK) return rc;
  }
  // Closed only now, because a blob key taken from the tree is read out of its leaf and must be
  // copied first.
  prollyCursorClose(&cur->tree);
  cur->treeSeekPending = 0;
  cur->eState = prolly::kCursorRequireSeek;
  return SQLITE_OK;
}

void prollyInvalidateIncrblobCursorsByKey(ProllyStore* store, uint32_t tableNumber, const uint8_t* key,
                                          int32_t keyLength) {
  if (store->incrblobCursorCount == 0) return;
  for (ProllyBtCursor* cur = store->pCursor; cur != nullptr; cur = cur->pNext) {
    if (!(cur->curFlags & prolly::kCurIncrblob) || cur->iTable != tableNumber || cur->curIntKey) continue;
    const uint8_t* current;
    int32_t currentLength;
    // Saving a position closes the tree, so the key to compare is the saved copy.
    if (cur->eState == prolly::kCursorRequireSeek) {
      current = cur->pSavedKey;
      currentLength = cur->nSavedKey;
    } else {
      if (cur->tree.state != prolly::kCursorOnEntry) continue;
      const ProllyNode* leaf = prolly::cursorLeaf(&cur->tree);
      int at = cur->tree.levels[cur->tree.depth].index;
      current = prolly::nodeKey(leaf, at);
      currentLength = prolly::nodeKeyLength(leaf, at);
    }
    // Comparing lengths first keeps memcmp within both keys, and two empty keys match without
    // touching their pointers, which may be null.
    if (currentLength == keyLength && (keyLength == 0 || std::memcmp(current, key, size_t(keyLength)) == 0)) {
      tripCursor(cur, SQLITE_ABORT);
    }
  }
}
