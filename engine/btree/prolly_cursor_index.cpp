// Index seeks: the probe becomes a sort key that narrows the search to the first merged entry at
// or above it; below, equal and above are then decided as the SQL engine's record comparison
// decides them, so prefix probes, default_rc and collations answer as they do on a stock file. The
// entry's key bytes decide wherever the probe's fields are whole fields of it in an order that sort
// keys keep; elsewhere the entry is rebuilt as a record and compared.
//
// A probe that covers a whole stored key is first looked up by hash in the pending edits and then
// sought exactly in the tree; only a miss on both takes the general path. Keys of integer probes
// skip the general value encoder, and a whole key that the pending edits do not hold is remembered
// so that the insert or delete that usually follows skips its own lookup.
#include <cstring>

#include "btree/prolly_cursor.h"
#include "btree/prolly_index_probe.h"
#include "prolly/sort_key.h"
#include "prolly/sort_key_field.h"
#include "record/record_serialize.h"

namespace {

// Keys of integer probes of up to this many fields (18 bytes each at most) fit the cursor's inline
// key, so the seek of a freshly opened cursor allocates nothing.
constexpr int kInlineIntegerProbeFields = 2;
static_assert(kInlineIntegerProbeFields * sortkey::kInexactBytes <= prolly::kCursorInlineKeySize);

int buildProbeKey(ProllyBtCursor* cur, UnpackedRecord* probe, const IndexProbe& shape) {
  const bool inlineKey = shape.integerFields > 0 && shape.integerFields <= kInlineIntegerProbeFields;
  if (inlineKey && cur->pSeekKey == nullptr) {
    cur->pSeekKey = cur->inlineKey;
    cur->nSeekKeyAlloc = prolly::kCursorInlineKeySize;
  } else if (!inlineKey && cur->pSeekKey == cur->inlineKey) {
    cur->pSeekKey = nullptr;
    cur->nSeekKeyAlloc = 0;
  }
  int capacity = static_cast<int>(cur->nSeekKeyAlloc);
  int length = 0;
  int rc;
  if (shape.integerFields > 0) {
    rc = sortKeyFromUnpackedIntRecordBuffer(probe, shape.integerFields, &cur->pSeekKey, &capacity, &length);
  } else {
    rc = sortKeyFromMemPrefixCollBuffer(probe->aMem, probe->nField, shape.prefix, cur->pKeyInfo, &cur->pSeekKey,
                                        &capacity, &length);
    if (rc == SQLITE_NOTFOUND) {
      int recordCapacity = static_cast<int>(cur->nProbeRecAlloc);
      int recordLength = 0;
      rc = serializeUnpackedRecordBuffer(probe, &cur->pProbeRec, &recordCapacity, &recordLength);
      cur->nProbeRecAlloc = static_cast<uint32_t>(recordCapacity);
      if (rc == SQLITE_OK) {
        rc = sortKeyFromRecordPrefixCollBuffer(cur->pProbeRec, recordLength, shape.prefix, cur->pKeyInfo,
                                               &cur->pSeekKey, &capacity, &length);
      }
    }
  }
  cur->nSeekKeyAlloc = static_cast<uint32_t>(capacity);
  if (rc != SQLITE_OK) return rc;
  cur->nSeekKey = length;
  cur->nSeekPrefix = shape.prefix;
  return SQLITE_OK;
}

// The entry under the cursor against the probe, as the record comparison answers (eqSeen set when
// every probe field is equal): by the key bytes where they decide, else by the rebuilt record.
int compareCurrent(ProllyBtCursor* cur, UnpackedRecord* probe, const IndexProbe& shape, int* cmp) {
  if (shape.keyDecides) {
    const uint8_t* key = nullptr;
    int32_t keyLength = 0;
    int rc = SQLITE_OK;
    if (cursorEntryKey(cur, &key, &keyLength, &rc) &&
        sortKeyCompareToBound(key, keyLength, cur->pSeekKey, cur->nSeekKey, cmp) == SQLITE_OK) {
      if (*cmp == 0) {
        probe->eqSeen = 1;
        *cmp = probe->default_rc;
      }
      return SQLITE_OK;
    }
    if (rc != SQLITE_OK) return rc;
  }
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  int rc = getCursorPayload(cur, &payload, &length);
  if (rc != SQLITE_OK) return rc;
  *cmp = sqlite3VdbeRecordCompare(length, payload, probe);
  return SQLITE_OK;
}

// Remembers that the pending edits do not hold the key, for the write that usually follows.
void rememberMiss(ProllyBtCursor* cur, const ProllyMutMap* map) {
  if (map == nullptr || cur->nSeekKey > prolly::kCursorInlineKeySize) return;
  if (cur->pSeekKey != cur->inlineKey) std::memcpy(cur->inlineKey, cur->pSeekKey, static_cast<size_t>(cur->nSeekKey));
  cur->missKeyLength = static_cast<uint32_t>(cur->nSeekKey);
  cur->missKeyChangeCounter = map->changeCounter;
  cur->missCached = 1;
}

// A whole key: the pending edits answer by hash, then the tree by an exact seek. The entry found is
// the probe's only equal, answered as the record comparison would (default_rc). *done is false
// when neither holds the key and the general path has to find its neighbours.
int seekWholeKey(ProllyBtCursor* cur, UnpackedRecord* probe, int* pRes, bool* done) {
  *done = false;
  ProllyMutMap* map = cur->pMutMap;
  bool pendingDelete = false;
  if (map != nullptr && map->nEntry > 0) {
    ProllyMutMapEntry* entry = nullptr;
    int rc = prollyMutMapFindRc(map, cur->pSeekKey, cur->nSeekKey, 0, &entry);
    if (rc != SQLITE_OK) return rc;
    if (entry != nullptr && entry->op == prolly::kMutInsert) {
      if (cursorIsPinned(cur)) return SQLITE_CONSTRAINT_PINNED;
      setCursorToMutMapEntryPhys(cur, static_cast<int32_t>(entry - map->aEntry));
      cur->treeSeekPending = 1;
      *pRes = probe->default_rc;
      probe->eqSeen = 1;
      *done = true;
      return SQLITE_OK;
    }
    pendingDelete = entry != nullptr;
    if (entry == nullptr) rememberMiss(cur, map);
  } else {
    rememberMiss(cur, map);
  }
  if (pendingDelete || prollyHashIsEmpty(&cur->tree.root)) return SQLITE_OK;
  int res = 0;
  int rc = prollyCursorSeekBlob(&cur->tree, cur->pSeekKey, cur->nSeekKey, &res);
  if (rc != SQLITE_OK) return rc;
  if (res != 0 || cur->tree.state != prolly::kCursorOnEntry) return SQLITE_OK;
  cur->eState = prolly::kCursorValid;
  cacheTreePayload(cur);
  *pRes = probe->default_rc;
  probe->eqSeen = 1;
  *done = true;
  return SQLITE_OK;
}

// The first merged entry at or above the probe key, then forward past entries the record
// comparison puts below the probe; with none, the last entry.
int seekGeneral(ProllyBtCursor* cur, UnpackedRecord* probe, const IndexProbe& shape, int* pRes) {
  int res = 0;
  int rc = seekMergedAtOrAbove(cur, cur->pSeekKey, cur->nSeekKey, &res);
  while (rc == SQLITE_OK) {
    if (cur->eState != prolly::kCursorValid) {
      // Nothing at or above the probe: the last entry is the largest below it. The seek's key
      // stays this cursor's last seek key.
      int32_t seekKeyLength = cur->nSeekKey;
      int empty = 0;
      rc = prollyBtCursorLast(&cur->base, &empty);
      cur->nSeekKey = seekKeyLength;
      *pRes = -1;
      return rc;
    }
    int cmp = 0;
    rc = compareCurrent(cur, probe, shape, &cmp);
    if (rc != SQLITE_OK) break;
    if (cmp >= 0) {
      *pRes = cmp;
      return SQLITE_OK;
    }
    // Entries equal to a probe whose equal entries sort below it: pass them all.
    rc = prollyBtCursorNext(&cur->base, 0);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  return rc;
}

}  // namespace

int prollyBtCursorIndexMoveto(BtCursor* pCur, UnpackedRecord* pIdxKey, int* pRes) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  cur->nBoundKey = 0;
  cur->nSeekKey = 0;
  cur->nSeekPrefix = 0;
  cur->missCached = 0;
  clearPayloadCache(cur);
  clearMergeState(cur);
  // Every repositioning leaves the last entry: a stale at-last flag would end the next step early.
  cur->curFlags &= static_cast<uint8_t>(~(prolly::kCurAtLast | prolly::kCurKeyValid | prolly::kCurKeptDelete));
  refreshCursorTable(cur);
  const IndexProbe shape = describeIndexProbe(cur, pIdxKey);
  int rc = buildProbeKey(cur, pIdxKey, shape);
  if (rc != SQLITE_OK) return rc;
  if (shape.wholeKey) {
    bool done = false;
    if (shape.customCollation) {
      rc = seekByCustomCollation(cur, pIdxKey, pRes, &done);
      if (rc != SQLITE_OK || done) return rc;
    }
    rc = seekWholeKey(cur, pIdxKey, pRes, &done);
    if (rc != SQLITE_OK || done) return rc;
  }
  return seekGeneral(cur, pIdxKey, shape, pRes);
}
