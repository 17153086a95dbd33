// Writes through a versioned cursor: rows go into the table's pending edits, which are flushed
// into the tree at commit, before a count, at once for the schema table, and whenever a table
// holds more pending entries than a pending map should grow to.
#include <cstring>

#include "btree/prolly_cursor.h"
#include "btree/table_stream.h"
#include "prolly/byte_order.h"
#include "prolly/sort_key.h"
#include "record/caller_buffer.h"

namespace {

constexpr int32_t kImmediateFlushEntries = 65535;
// An index build (a write cursor with the bulk hint) writes its entries in key order, and each
// flush only rewrites the new tree's right edge. A smaller map keeps its entries in memory already
// touched: fresh pages for a 6 MiB entry array cost more than the extra flushes.
constexpr int32_t kBulkFlushEntries = 16383;

// The row of a pinned cursor outlives the flush that drops its tree position: an owned copy of
// the payload and, for integer keys, the key it continues from.
int keepPinnedRow(ProllyBtCursor* cur) {
  if (cur->eState != prolly::kCursorValid) return SQLITE_OK;
  if (cur->curIntKey) {
    cur->curRowid = prollyBtCursorIntegerKey(&cur->base);
    cur->curFlags |= prolly::kCurKeyValid;
  }
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  int rc = getCursorPayload(cur, &payload, &length);
  if (rc != SQLITE_OK) return rc;
  if (!cur->payloadOwned && length > 0) {
    auto* copy = static_cast<uint8_t*>(sqlite3_malloc(length));
    if (copy == nullptr) return SQLITE_NOMEM;
    std::memcpy(copy, payload, static_cast<size_t>(length));
    cur->pPayload = copy;
    cur->payloadOwned = 1;
  }
  return SQLITE_OK;
}

void leaveMergedMode(ProllyBtCursor* cur) {
  clearMergeState(cur);
  cur->missCached = 0;
}

// Saves every other cursor of the table before its edits move into the tree; pinned cursors keep
// their row in memory instead.
int prepareOthersForFlush(ProllyBtCursor* cur) {
  ProllyBtree* p = cursorBtree(cur);
  for (ProllyBtCursor* other = p->pStore->pCursor; other != nullptr; other = other->pNext) {
    if (other == cur || cursorBtree(other) != p || other->iTable != cur->iTable) continue;
    int rc = SQLITE_OK;
    if (cursorIsPinned(other)) {
      rc = keepPinnedRow(other);
      prollyCursorClose(&other->tree);
      leaveMergedMode(other);
    } else if (other->eState == prolly::kCursorValid || other->eState == prolly::kCursorSkipNext) {
      rc = saveCursorPosition(other);
    } else if (other->eState == prolly::kCursorFault) {
      prollyCursorClose(&other->tree);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void afterFlush(ProllyBtCursor* cur) {
  ProllyBtree* p = cursorBtree(cur);
  const TableEntry* entry = findTable(p, cur->iTable);
  for (ProllyBtCursor* other = p->pStore->pCursor; other != nullptr; other = other->pNext) {
    if (cursorBtree(other) != p || other->iTable != cur->iTable) continue;
    leaveMergedMode(other);
    other->pMutMap = entry != nullptr ? entry->pending : nullptr;
    if (entry != nullptr) other->tree.root = entry->root;
  }
}

int writeOthersPrepare(ProllyBtCursor* cur) {
  ProllyBtree* p = cursorBtree(cur);
  for (ProllyBtCursor* other = p->pStore->pCursor; other != nullptr; other = other->pNext) {
    if (other == cur || cursorBtree(other) != p || other->iTable != cur->iTable) continue;
    if (other->eState != prolly::kCursorValid && other->eState != prolly::kCursorSkipNext) continue;
    int rc = saveCursorPosition(other);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void invalidateIncrblobRow(ProllyBtCursor* cur, int64_t rowid) {
  ProllyStore* store = cur->pStore;
  if (store->incrblobCursorCount == 0) return;
  for (ProllyBtCursor* other = store->pCursor; other != nullptr; other = other->pNext) {
    if (other == cur || !(other->curFlags & prolly::kCurIncrblob) || other->iTable != cur->iTable) continue;
    bool known = other->eState == prolly::kCursorRequireSeek || (other->curFlags & prolly::kCurKeyValid);
    int64_t key = other->eState == prolly::kCursorRequireSeek ? other->savedIntKey : other->curRowid;
    if (!known || key == rowid) tripCursor(other, SQLITE_ABORT);
  }
}

// Savepoint alignment, schema-table capture, other cursors saved, blob handles on the row tripped,
// the pending map created.
int prepareWrite(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int64_t rowid, bool skipIncrblob) {
  ProllyBtree* p = cursorBtree(cur);
  int rc = alignSavepoints(p);
  if (rc != SQLITE_OK) return rc;
  if (cur->iTable == 1) {
    for (int32_t i = 0; i < p->savepointCount; i++) {
      if (p->savepoints[i].captured) continue;
      rc = captureSavepointTables(p, &p->savepoints[i]);
      if (rc != SQLITE_OK) return rc;
    }
    p->schemaTableWritten = 1;
  }
  rc = writeOthersPrepare(cur);
  if (rc != SQLITE_OK) return rc;
  if (!skipIncrblob) {
    if (cur->curIntKey) {
      invalidateIncrblobRow(cur, rowid);
    } else {
      prollyInvalidateIncrblobCursorsByKey(cur->pStore, cur->iTable, key, keyLength);
    }
  }
  return ensureMutMap(cur);
}

bool missCachedFor(const ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int64_t rowid) {
  if (!cur->missCached || cur->pMutMap == nullptr || cur->missKeyChangeCounter != cur->pMutMap->changeCounter) {
    return false;
  }
  if (cur->curIntKey) return cur->missKeyLength == 8 && cur->missKeyInt == rowid;
  return cur->missKeyLength == static_cast<uint32_t>(keyLength) && keyLength <= prolly::kCursorInlineKeySize &&
         std::memcmp(cur->inlineKey, key, static_cast<size_t>(keyLength)) == 0;
}

// Flushes the table at once and seeks the tree to the written key.
int flushAndSeek(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, int64_t rowid, bool keepPosition) {
  int rc = prepareOthersForFlush(cur);
  if (rc == SQLITE_OK) rc = flushMutMap(cur);
  if (rc != SQLITE_OK) return rc;
  clearPayloadCache(cur);
  afterFlush(cur);
  prollyCursorClose(&cur->tree);
  cur->curFlags &= static_cast<uint8_t>(~(prolly::kCurKeyValid | prolly::kCurAtLast | prolly::kCurKeptDelete));
  if (!keepPosition) {
    cur->eState = prolly::kCursorInvalid;
    return SQLITE_OK;
  }
  int res = 0;
  rc = cur->curIntKey ? prollyCursorSeekInt(&cur->tree, rowid, &res)
                      : prollyCursorSeekBlob(&cur->tree, key, keyLength, &res);
  if (rc != SQLITE_OK || cur->tree.state != prolly::kCursorOnEntry) {
    cur->eState = prolly::kCursorInvalid;
    return SQLITE_OK;
  }
  if (res == 0) {
    if (cur->curIntKey) {
      cur->curRowid = rowid;
      cur->curFlags |= prolly::kCurKeyValid;
    }
    cur->eState = prolly::kCursorValid;
    cacheTreePayload(cur);
  } else {
    cur->eState = prolly::kCursorSkipNext;
    cur->skipNext = res;
  }
  return SQLITE_OK;
}

// How many leading fields of a record its stored key covers (0 = all): only the key fields on the
// primary tree of a table without rowids, every field on an index.
int storedKeyFieldLimit(const ProllyBtCursor* cur) {
  const KeyInfo* keyInfo = cur->pKeyInfo;
  return keyInfo != nullptr && cur->isTableRoot && keyInfo->nKeyField < keyInfo->nAllField ? keyInfo->nKeyField : 0;
}

bool needsImmediateFlush(const ProllyBtCursor* cur) {
  const int32_t limit = (cur->hints & BTREE_BULKLOAD) ? kBulkFlushEntries : kImmediateFlushEntries;
  return cur->iTable < 2 || (cur->pMutMap != nullptr && cur->pMutMap->nEntry > limit);
}

// The sort key of a record into the cursor's key buffer. A key of integers only (most index
// entries) is written in one pass over the record; *integersOnly then tells that no keyed field is
// a REAL. Anything else, a malformed record included, takes the general encoder and its errors.
int recordKeyOf(ProllyBtCursor* cur, const void* record, int recordLength, const uint8_t** key, int32_t* keyLength,
                bool* integersOnly) {
  if (cur->pSeekKey == cur->inlineKey) {
    cur->pSeekKey = nullptr;
    cur->nSeekKeyAlloc = 0;
  }
  *integersOnly = false;
  int capacity = static_cast<int>(cur->nSeekKeyAlloc);
  int length = 0;
  const int fieldLimit = storedKeyFieldLimit(cur);
  int rc = record::reserveCallerBuffer(&cur->pSeekKey, &capacity, SORT_KEY_INT_RECORD_LOCAL_BYTES);
  if (rc == SQLITE_OK) {
    *integersOnly =
        sortKeyFromIntRecordLocal(cur->pKeyInfo, record, recordLength, fieldLimit, cur->pSeekKey, &length) == SQLITE_OK;
  }
  if (rc == SQLITE_OK && !*integersOnly) {
    rc = sortKeyFromRecordPrefixCollBuffer(record, recordLength, fieldLimit, cur->pKeyInfo, &cur->pSeekKey, &capacity,
                                           &length);
  }
  cur->nSeekKeyAlloc = static_cast<uint32_t>(capacity);
  cur->nSeekKey = 0;
  if (rc != SQLITE_OK) return rc;
  *key = cur->pSeekKey;
  *keyLength = length;
  return SQLITE_OK;
}

// Whether the cursor's key info lets a key give its record back: every field keyed, none under a
// collation that loses bytes. Asked once per cursor, not per entry written.
bool keyInfoIsExact(ProllyBtCursor* cur) {
  constexpr uint8_t kLossy = 1;
  constexpr uint8_t kExact = 2;
  if (cur->keyInfoExact == 0) {
    const KeyInfo* keyInfo = cur->pKeyInfo;
    const bool exact = keyInfo == nullptr ||
                       (keyInfo->nKeyField == keyInfo->nAllField && !keyInfoHasLossyCollation(keyInfo));
    cur->keyInfoExact = exact ? kExact : kLossy;
  }
  return cur->keyInfoExact == kExact;
}

// The sort key of a record on a blob-keyed tree, and whether the key alone gives the record back.
int blobRowKey(ProllyBtCursor* cur, const void* record, int recordLength, const uint8_t** key, int32_t* keyLength,
               bool* keyGivesRecord) {
  bool integersOnly = false;
  int rc = recordKeyOf(cur, record, recordLength, key, keyLength, &integersOnly);
  if (rc != SQLITE_OK) return rc;
  *keyGivesRecord = keyInfoIsExact(cur) &&
                    (integersOnly || !sortKeyRecordNeedsPayload(record, recordLength, storedKeyFieldLimit(cur)));
  return SQLITE_OK;
}

void forgetPosition(ProllyBtCursor* cur) {
  clearPayloadCache(cur);
  leaveMergedMode(cur);
  cur->eState = prolly::kCursorInvalid;
  cur->curFlags &= static_cast<uint8_t>(~(prolly::kCurKeyValid | prolly::kCurAtLast | prolly::kCurKeptDelete));
}

int insertIntRow(ProllyBtCursor* cur, const BtreePayload* payload, int flags) {
  if (payload->nData < 0 || payload->nZero < 0 || int64_t(payload->nData) + payload->nZero > 2147483647) {
    return SQLITE_TOOBIG;
  }
  int64_t rowid = payload->nKey;
  int rc = prepareWrite(cur, nullptr, 0, rowid, (cur->curFlags & prolly::kCurIncrblob) != 0);
  if (rc != SQLITE_OK) return rc;
  ProllyMutMap* map = cur->pMutMap;
  auto* data = static_cast<const uint8_t*>(payload->pData);
  if (payload->nZero > 0) {
    rc = prollyMutMapInsertZeroTail(map, rowid, data, payload->nData, payload->nZero);
  } else if (missCachedFor(cur, nullptr, 0, rowid)) {
    rc = prollyMutMapInsertAbsent(map, nullptr, 0, rowid, data, payload->nData);
  } else {
    rc = prollyMutMapInsert(map, nullptr, 0, rowid, data, payload->nData);
  }
  cur->missCached = 0;
  if (rc != SQLITE_OK) return rc;
  rc = prollyBtreeCheckMaxPageCount(cursorBtree(cur));
  if (rc != SQLITE_OK) return rc;
  bool keep = (flags & BTREE_SAVEPOSITION) != 0;
  if (needsImmediateFlush(cur)) return flushAndSeek(cur, nullptr, 0, rowid, true);
  forgetPosition(cur);
  if (!keep) return SQLITE_OK;
  // Kept on the written row: a copy of it is what the engine reads next, and the next step resumes
  // merging from its key.
  int64_t total = int64_t(payload->nData) + payload->nZero;
  auto* copy = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(total > 0 ? total : 1)));
  if (copy == nullptr) return SQLITE_NOMEM;
  if (payload->nData > 0) std::memcpy(copy, data, static_cast<size_t>(payload->nData));
  if (payload->nZero > 0) std::memset(copy + payload->nData, 0, static_cast<size_t>(payload->nZero));
  cur->pPayload = copy;
  cur->nPayload = static_cast<int32_t>(total);
  cur->payloadOwned = 1;
  cur->curRowid = rowid;
  cur->curFlags |= prolly::kCurKeyValid;
  cur->eState = prolly::kCursorValid;
  return SQLITE_OK;
}

// Whether the key goes after every entry of the merged view: the cursor stands on its last entry
// (Last, or the append before this one) and the key sorts after that entry's.
bool appendsAfterLast(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength) {
  if (cur->eState != prolly::kCursorValid || !(cur->curFlags & prolly::kCurAtLast) || cursorIsPinned(cur)) {
    return false;
  }
  const uint8_t* last = nullptr;
  int32_t lastLength = 0;
  int rc = SQLITE_OK;
  return cursorEntryKey(cur, &last, &lastLength, &rc) && compareKeyBytes(key, keyLength, last, lastLength) > 0;
}

// After an append the cursor stands on the new last entry, as the reference's btree stays on the
// cell it wrote: the end-seek before the next write of keys arriving in order finds it there and
// does not descend again. False when the write did not add an entry at the map's end.
bool standOnAppendedEntry(ProllyBtCursor* cur, int32_t entriesBefore) {
  ProllyMutMap* map = cur->pMutMap;
  if (map == nullptr || map->nEntry != entriesBefore + 1) return false;
  clearPayloadCache(cur);
  leaveMergedMode(cur);
  cur->curFlags &= static_cast<uint8_t>(~(prolly::kCurKeyValid | prolly::kCurKeptDelete));
  setCursorToMutMapEntryPhys(cur, map->nEntry - 1);
  cur->treeSeekPending = 1;
  cur->curFlags |= prolly::kCurAtLast;
  return true;
}

int insertBlobRow(ProllyBtCursor* cur, const BtreePayload* payload, int flags) {
  const uint8_t* key = nullptr;
  int32_t keyLength = 0;
  bool keyGivesRecord = false;
  int rc = blobRowKey(cur, payload->pKey, static_cast<int>(payload->nKey), &key, &keyLength, &keyGivesRecord);
  if (rc != SQLITE_OK) return rc;
  auto* record = static_cast<const uint8_t*>(payload->pKey);
  int32_t valueLength = keyGivesRecord ? 0 : static_cast<int32_t>(payload->nKey);
  bool streamed = false;
  rc = tableStreamAppend(cur, key, keyLength, record, valueLength, &streamed);
  if (rc != SQLITE_OK || streamed) return rc;
  const bool append = appendsAfterLast(cur, key, keyLength);
  bool absent = missCachedFor(cur, key, keyLength, 0);
  rc = prepareWrite(cur, key, keyLength, 0, (cur->curFlags & prolly::kCurIncrblob) != 0);
  if (rc != SQLITE_OK) return rc;
  const int32_t entriesBefore = cur->pMutMap->nEntry;
  rc = absent ? prollyMutMapInsertAbsent(cur->pMutMap, key, keyLength, 0, record, valueLength)
              : prollyMutMapInsert(cur->pMutMap, key, keyLength, 0, record, valueLength);
  cur->missCached = 0;
  if (rc != SQLITE_OK) return rc;
  rc = prollyBtreeCheckMaxPageCount(cursorBtree(cur));
  if (rc != SQLITE_OK) return rc;
  bool keep = (flags & BTREE_SAVEPOSITION) != 0;
  if (needsImmediateFlush(cur)) {
    rc = flushAndSeek(cur, key, keyLength, 0, true);
    // The appended key is now the tree's last and nothing is pending.
    if (rc == SQLITE_OK && append && cur->eState == prolly::kCursorValid) cur->curFlags |= prolly::kCurAtLast;
    return rc;
  }
  if (append && standOnAppendedEntry(cur, entriesBefore)) return SQLITE_OK;
  forgetPosition(cur);
  if (!keep) return SQLITE_OK;
  int res = 0;
  return seekMergedAtOrAbove(cur, key, keyLength, &res);
}

// The key of the entry under the cursor, copied (the map may move it).
int currentKeyCopy(ProllyBtCursor* cur, uint8_t** key, int32_t* keyLength, int64_t* rowid, bool* known) {
  *key = nullptr;
  *keyLength = 0;
  *known = false;
  if (cur->eState == prolly::kCursorValid && (cursorOnPendingEntry(cur) || cur->tree.state == prolly::kCursorOnEntry)) {
    const uint8_t* current = nullptr;
    int32_t length = 0;
    int rc = cursorCurrentKey(cur, &current, &length);
    if (rc != SQLITE_OK) return rc;
    if (cur->curIntKey) {
      *rowid = prolly::decodeIntKey(current);
    } else {
      *key = static_cast<uint8_t*>(sqlite3_malloc(length > 0 ? length : 1));
      if (*key == nullptr) return SQLITE_NOMEM;
      if (length > 0) std::memcpy(*key, current, static_cast<size_t>(length));
      *keyLength = length;
    }
    *known = true;
  } else if (cur->curIntKey && (cur->curFlags & prolly::kCurKeyValid)) {
    *rowid = cur->curRowid;
    *known = true;
  } else if (!cur->curIntKey && cur->eState == prolly::kCursorValid && cur->pPayload != nullptr && cur->nPayload > 0) {
    // A row kept in memory without its tree position (a pinned cursor across a flush).
    const uint8_t* rebuilt = nullptr;
    int32_t length = 0;
    int rc = cursorRecordKey(cur, cur->pPayload, cur->nPayload, &rebuilt, &length);
    if (rc != SQLITE_OK) return rc;
    *key = static_cast<uint8_t*>(sqlite3_malloc(length > 0 ? length : 1));
    if (*key == nullptr) return SQLITE_NOMEM;
    if (length > 0) std::memcpy(*key, rebuilt, static_cast<size_t>(length));
    *keyLength = length;
    *known = true;
  }
  return SQLITE_OK;
}

}  // namespace

int cursorRecordKey(ProllyBtCursor* cur, const void* record, int recordLength, const uint8_t** key,
                    int32_t* keyLength) {
  bool integersOnly = false;
  return recordKeyOf(cur, record, recordLength, key, keyLength, &integersOnly);
}

BtreePayload rowPayload(const ProllyBtCursor* cur, const void* bytes, int32_t length, i64 intKey) {
  BtreePayload row{};
  if (cur->curIntKey) {
    row.nKey = intKey;
    row.pData = bytes;
    row.nData = length;
  } else {
    row.pKey = bytes;
    row.nKey = length;
  }
  return row;
}

int prollyBtCursorInsert(BtCursor* pCur, const BtreePayload* pPayload, int flags, int /*seekResult*/) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  cur->deferredSeek = 0;
  if (flags & BTREE_PREFORMAT) return SQLITE_OK;
  return cur->curIntKey ? insertIntRow(cur, pPayload, flags) : insertBlobRow(cur, pPayload, flags);
}

int prollyBtCursorDelete(BtCursor* pCur, u8 flags) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  if (cur->deferredSeek) {
    int rc = resolveDeferredBackward(cur);
    if (rc != SQLITE_OK) return rc;
  }
  if (cur->eState == prolly::kCursorSkipNext) {
    cur->eState = prolly::kCursorValid;
    cur->skipNext = 0;
  } else if (cur->eState == prolly::kCursorRequireSeek) {
    int different = 0;
    int rc = restoreCursorPosition(cur, &different);
    if (rc != SQLITE_OK) return rc;
    if (cur->eState != prolly::kCursorValid) return SQLITE_OK;
  } else if (cur->eState != prolly::kCursorValid && cur->eState != prolly::kCursorInvalid) {
    sqlite3_log(SQLITE_CORRUPT, "vaskmere: database corruption: delete on a cursor in state %d", cur->eState);
    return SQLITE_CORRUPT_BKPT;
  }
  uint8_t* key = nullptr;
  int32_t keyLength = 0;
  int64_t rowid = 0;
  bool known = false;
  int rc = currentKeyCopy(cur, &key, &keyLength, &rowid, &known);
  if (rc != SQLITE_OK || !known) return rc;
  rc = prepareWrite(cur, key, keyLength, rowid, false);
  if (rc == SQLITE_OK) {
    rc = missCachedFor(cur, key, keyLength, rowid) ? prollyMutMapDeleteAbsent(cur->pMutMap, key, keyLength, rowid)
                                                    : prollyMutMapDelete(cur->pMutMap, key, keyLength, rowid);
    cur->missCached = 0;
  }
  bool keep = (flags & (BTREE_SAVEPOSITION | BTREE_AUXDELETE)) != 0;
  if (rc == SQLITE_OK && needsImmediateFlush(cur)) {
    rc = flushAndSeek(cur, key, keyLength, rowid, keep);
    if (rc == SQLITE_OK && keep && cur->eState == prolly::kCursorValid) {
      // The deleted key is still in a tree only when the flush failed to drop it; a landing on a
      // neighbour counts as the step already taken.
      cur->eState = prolly::kCursorSkipNext;
      cur->skipNext = 1;
    }
  } else if (rc == SQLITE_OK) {
    forgetPosition(cur);
    if (keep) {
      if (cur->curIntKey) {
        cur->curRowid = rowid;
        cur->curFlags |= prolly::kCurKeptDelete;
      } else {
        ProllyMutMapEntry* entry = nullptr;
        rc = prollyMutMapFindRc(cur->pMutMap, key, keyLength, 0, &entry);
        if (rc == SQLITE_OK && entry != nullptr) {
          setCursorToMutMapEntryPhys(cur, static_cast<int32_t>(entry - cur->pMutMap->aEntry));
          cur->treeSeekPending = 1;
        }
      }
      cur->eState = prolly::kCursorSkipNext;
      cur->skipNext = 0;
    }
  }
  sqlite3_free(key);
  return rc;
}

int prollyBtCursorTransferRow(BtCursor* pDest, BtCursor* pSrc, i64 iKey) {
  auto* src = reinterpret_cast<ProllyBtCursor*>(pSrc);
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  int rc = getCursorPayload(src, &payload, &length);
  if (rc != SQLITE_OK) return rc;
  BtreePayload row = rowPayload(reinterpret_cast<ProllyBtCursor*>(pDest), payload, length, iKey);
  return pDest->pOps->Insert(pDest, &row, 0, 0);
}

void prollyBtCursorClearCursor(BtCursor* pCur) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  sqlite3_free(cur->pSavedKey);
  cur->pSavedKey = nullptr;
  cur->nSavedKey = 0;
  forgetPosition(cur);
  cur->curFlags &= static_cast<uint8_t>(~prolly::kCurOverflowValid);
  cur->skipNext = 0;
}

int flushCursorTable(ProllyBtCursor* cur, const TableEntry** flushed) {
  ProllyBtree* p = cursorBtree(cur);
  const TableEntry* entry = findTable(p, cur->iTable);
  *flushed = entry;
  if (cur->pMutMap == nullptr || cur->pMutMap->nEntry == 0) {
    if (entry == nullptr || entry->pending == nullptr || entry->pending->nEntry == 0) return SQLITE_OK;
    cur->pMutMap = entry->pending;
  }
  int rc = prepareOthersForFlush(cur);
  if (rc != SQLITE_OK) return rc;
  if (cursorIsPinned(cur)) {
    rc = keepPinnedRow(cur);
  } else if (cur->eState == prolly::kCursorValid || cur->eState == prolly::kCursorSkipNext) {
    rc = saveCursorPosition(cur);
  }
  if (rc == SQLITE_OK) rc = flushMutMap(cur);
  if (rc != SQLITE_OK) return rc;
  afterFlush(cur);
  if (!cursorIsPinned(cur)) {
    prollyCursorClose(&cur->tree);
    if (cur->eState != prolly::kCursorRequireSeek && cur->eState != prolly::kCursorFault) {
      cur->eState = prolly::kCursorInvalid;
    }
  } else {
    prollyCursorClose(&cur->tree);
  }
  *flushed = findTable(p, cur->iTable);
  return SQLITE_OK;
}
