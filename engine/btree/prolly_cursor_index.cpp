// Index seeks: the probe becomes a sort key that narrows the search to the first merged entry at
// or above it, and the SQL engine's own record comparison then decides below, equal and above, so
// prefix probes, default_rc and collations answer as they do on a stock file.
#include "btree/prolly_cursor.h"
#include "prolly/sort_key.h"
#include "record/record_serialize.h"

namespace {

// How many leading fields of the probe its key covers (0 = all).
int probePrefix(const ProllyBtCursor* cur, const UnpackedRecord* probe) {
  const KeyInfo* keyInfo = cur->pKeyInfo;
  int nAll = keyInfo != nullptr ? keyInfo->nAllField : probe->nField;
  int prefix = probe->nField < nAll ? probe->nField : 0;
  if (keyInfo != nullptr && cur->isTableRoot && probe->default_rc != 0 && probe->nField > keyInfo->nKeyField) {
    prefix = keyInfo->nKeyField;
  }
  return prefix;
}

int buildProbeKey(ProllyBtCursor* cur, UnpackedRecord* probe, int prefix) {
  if (cur->pSeekKey == cur->inlineKey) {
    cur->pSeekKey = nullptr;
    cur->nSeekKeyAlloc = 0;
  }
  int capacity = static_cast<int>(cur->nSeekKeyAlloc);
  int length = 0;
  int rc = sortKeyFromMemPrefixCollBuffer(probe->aMem, probe->nField, prefix, cur->pKeyInfo, &cur->pSeekKey,
                                          &capacity, &length);
  if (rc == SQLITE_NOTFOUND) {
    int recordCapacity = static_cast<int>(cur->nProbeRecAlloc);
    int recordLength = 0;
    rc = serializeUnpackedRecordBuffer(probe, &cur->pProbeRec, &recordCapacity, &recordLength);
    cur->nProbeRecAlloc = static_cast<uint32_t>(recordCapacity);
    if (rc == SQLITE_OK) {
      rc = sortKeyFromRecordPrefixCollBuffer(cur->pProbeRec, recordLength, prefix, cur->pKeyInfo, &cur->pSeekKey,
                                             &capacity, &length);
    }
  }
  cur->nSeekKeyAlloc = static_cast<uint32_t>(capacity);
  if (rc != SQLITE_OK) return rc;
  cur->nSeekKey = length;
  cur->nSeekPrefix = prefix;
  return SQLITE_OK;
}

int compareCurrent(ProllyBtCursor* cur, UnpackedRecord* probe, int* cmp) {
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  int rc = getCursorPayload(cur, &payload, &length);
  if (rc != SQLITE_OK) return rc;
  *cmp = sqlite3VdbeRecordCompare(length, payload, probe);
  return SQLITE_OK;
}

}  // namespace

int prollyBtCursorIndexMoveto(BtCursor* pCur, UnpackedRecord* pIdxKey, int* pRes) {
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCur);
  cur->nBoundKey = 0;
  cur->nSeekKey = 0;
  cur->nSeekPrefix = 0;
  clearPayloadCache(cur);
  int rc = buildProbeKey(cur, pIdxKey, probePrefix(cur, pIdxKey));
  if (rc != SQLITE_OK) return rc;
  int res = 0;
  rc = seekMergedAtOrAbove(cur, cur->pSeekKey, cur->nSeekKey, &res);
  while (rc == SQLITE_OK) {
    if (cur->eState != prolly::kCursorValid) {
      // Nothing at or above the probe: the last entry is the largest below it.
      int empty = 0;
      rc = prollyBtCursorLast(pCur, &empty);
      *pRes = -1;
      return rc;
    }
    int cmp = 0;
    rc = compareCurrent(cur, pIdxKey, &cmp);
    if (rc != SQLITE_OK) break;
    if (cmp >= 0) {
      *pRes = cmp;
      return SQLITE_OK;
    }
    // Entries equal to a probe whose equal entries sort below it: pass them all.
    rc = prollyBtCursorNext(pCur, 0);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  return rc;
}
