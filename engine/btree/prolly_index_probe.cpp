// The shape of an index probe (prolly_index_probe.h) and the seek by record comparison alone for
// probes under collations that sort keys cannot order.
#include "btree/prolly_index_probe.h"

#include "btree/prolly_cursor.h"
#include "prolly/sort_key.h"
extern "C" {
#include "vdbeInt.h"
}

namespace {

// How many leading fields the probe's key covers (0 = all of them).
int probePrefix(const ProllyBtCursor* cur, const UnpackedRecord* probe) {
  const KeyInfo* keyInfo = cur->pKeyInfo;
  int nAll = keyInfo != nullptr ? keyInfo->nAllField : probe->nField;
  int prefix = probe->nField < nAll ? probe->nField : 0;
  // The stored key of a table without rowids holds only its key fields: a longer key would sort
  // after the entry the probe names, whatever default_rc says.
  if (keyInfo != nullptr && cur->isTableRoot && probe->nField > keyInfo->nKeyField) {
    prefix = keyInfo->nKeyField;
  }
  return prefix;
}

// The probe fields the key encodes, at most the KeyInfo's.
int encodedFields(const KeyInfo* keyInfo, const UnpackedRecord* probe, int prefix) {
  int count = prefix > 0 ? prefix : probe->nField;
  return count < keyInfo->nAllField ? count : keyInfo->nAllField;
}

bool collationIs(const CollSeq* coll, const char* name) { return sqlite3StrICmp(coll->zName, name) == 0; }

bool integerProbe(const KeyInfo* keyInfo, const UnpackedRecord* probe, int prefix) {
  if (prefix == 0 && probe->nField > keyInfo->nAllField) return false;
  int count = prefix > 0 ? prefix : probe->nField;
  if (count < 1) return false;
  for (int i = 0; i < count; i++) {
    if ((probe->aMem[i].flags & (MEM_Int | MEM_IntReal)) != MEM_Int) return false;
    if (keyInfo->aSortFlags[i] & KEYINFO_ORDER_DESC) return false;
    const CollSeq* coll = keyInfo->aColl[i];
    if (coll != nullptr && !collationIs(coll, "BINARY")) return false;
  }
  return true;
}

}  // namespace

bool keyInfoHasCustomCollation(const KeyInfo* keyInfo, int fields) {
  for (int i = 0; i < fields; i++) {
    const CollSeq* coll = keyInfo->aColl[i];
    if (coll != nullptr && !collationIs(coll, "BINARY") && !collationIs(coll, "NOCASE") &&
        !collationIs(coll, "RTRIM")) {
      return true;
    }
  }
  return false;
}

namespace {

// The record of an entry: its stored value, or rebuilt from its key into the cursor's scan buffer.
int entryRecord(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, const uint8_t* value,
                int32_t valueLength, const uint8_t** record, int32_t* recordLength) {
  if (valueLength > 0) {
    *record = value;
    *recordLength = valueLength;
    return SQLITE_OK;
  }
  int capacity = static_cast<int>(cur->nScanRecAlloc);
  int length = 0;
  int rc = recordFromSortKeyBufferColl(key, keyLength, cur->pKeyInfo, &cur->pScanRec, &capacity, &length);
  cur->nScanRecAlloc = static_cast<uint32_t>(capacity);
  *record = cur->pScanRec;
  *recordLength = length;
  return rc;
}

// Whether the record is the probe's equal; cmp is the comparison's answer.
bool matchesProbe(const uint8_t* record, int32_t length, UnpackedRecord* probe, int* cmp) {
  probe->eqSeen = 0;
  *cmp = sqlite3VdbeRecordCompare(length, record, probe);
  return *cmp == 0 || probe->eqSeen;
}

int scanPendingInserts(ProllyBtCursor* cur, UnpackedRecord* probe, int* pRes, bool* done) {
  ProllyMutMap* map = cur->pMutMap;
  if (map == nullptr || map->isIntKey) return SQLITE_OK;
  for (int32_t i = 0; i < map->nEntry; i++) {
    const ProllyMutMapEntry* entry = &map->aEntry[i];
    if (entry->op != prolly::kMutInsert) continue;
    const uint8_t* record = nullptr;
    int32_t length = 0;
    int rc = entryRecord(cur, entry->pKey, entry->nKey, entry->pVal, entry->nVal, &record, &length);
    if (rc != SQLITE_OK) return rc;
    int cmp = 0;
    if (!matchesProbe(record, length, probe, &cmp)) continue;
    if (cursorIsPinned(cur)) return SQLITE_CONSTRAINT_PINNED;
    setCursorToMutMapEntryPhys(cur, i);
    cur->treeSeekPending = 1;
    *pRes = cmp;
    probe->eqSeen = 1;
    *done = true;
    return SQLITE_OK;
  }
  return SQLITE_OK;
}

// Committed entries that the pending edits do not hold (their inserts were searched already).
int scanTree(ProllyBtCursor* cur, UnpackedRecord* probe, int* pRes, bool* done) {
  int empty = 0;
  int rc = prollyCursorFirst(&cur->tree, &empty);
  for (; rc == SQLITE_OK && cur->tree.state == prolly::kCursorOnEntry; rc = prollyCursorNext(&cur->tree)) {
    if (cursorInterrupted(cur)) return SQLITE_INTERRUPT;
    const uint8_t* key;
    int32_t keyLength;
    cursorTreeKey(cur, &key, &keyLength);
    if (cur->pMutMap != nullptr && cur->pMutMap->nEntry > 0) {
      ProllyMutMapEntry* pending = nullptr;
      rc = prollyMutMapFindRc(cur->pMutMap, key, keyLength, 0, &pending);
      if (rc != SQLITE_OK) return rc;
      if (pending != nullptr) continue;
    }
    const uint8_t* value;
    int32_t valueLength;
    prollyCursorValue(&cur->tree, &value, &valueLength);
    const uint8_t* record = nullptr;
    int32_t length = 0;
    rc = entryRecord(cur, key, keyLength, value, valueLength, &record, &length);
    if (rc != SQLITE_OK) return rc;
    int cmp = 0;
    if (!matchesProbe(record, length, probe, &cmp)) continue;
    cur->eState = prolly::kCursorValid;
    cacheTreePayload(cur);
    *pRes = cmp;
    probe->eqSeen = 1;
    *done = true;
    return SQLITE_OK;
  }
  return rc;
}

}  // namespace

IndexProbe describeIndexProbe(const ProllyBtCursor* cur, const UnpackedRecord* probe) {
  IndexProbe shape{};
  shape.prefix = probePrefix(cur, probe);
  const KeyInfo* keyInfo = cur->pKeyInfo;
  if (keyInfo == nullptr) return shape;
  if (integerProbe(keyInfo, probe, shape.prefix)) {
    shape.integerFields = shape.prefix > 0 ? shape.prefix : probe->nField;
  }
  if (cur->isTableRoot && keyInfo->nKeyField < keyInfo->nAllField) {
    // Stored keys of a table without rowids hold its key fields: an exact probe names them and
    // nothing else.
    shape.wholeKey = probe->default_rc == 0 && probe->nField == keyInfo->nKeyField;
  } else {
    shape.wholeKey = probe->nField >= keyInfo->nAllField;
  }
  const int encoded = encodedFields(keyInfo, probe, shape.prefix);
  const bool customCollation = keyInfoHasCustomCollation(keyInfo, encoded);
  shape.customCollation = shape.wholeKey && customCollation;
  shape.keyDecides = !customCollation && encoded == probe->nField;
  return shape;
}

int seekByCustomCollation(ProllyBtCursor* cur, UnpackedRecord* probe, int* pRes, bool* done) {
  *done = false;
  int rc = scanPendingInserts(cur, probe, pRes, done);
  if (rc != SQLITE_OK || *done) return rc;
  if (prollyHashIsEmpty(&cur->tree.root)) return SQLITE_OK;
  return scanTree(cur, probe, pRes, done);
}
