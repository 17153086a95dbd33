// The index comparison opcodes (OP_IdxLE, OP_IdxGT, OP_IdxLT, OP_IdxGE) on versioned cursors: the
// entry's sort key against the bound's, by memcmp, the entry read in place from its node or its
// pending edit. Sort-key byte order is the collation order, so the bytes decide wherever the bound
// ends on a field boundary of the entry; the SQL engine's record comparison, which needs the entry
// rebuilt as a record, runs only where they cannot. The bound's key is made once per positioning
// of the cursor (an equality seek's own key serves when it covers the same fields): the code
// generators keep the bound registers unchanged until they move the cursor again, or say so in P5.
#include <cstring>

#include "btree/prolly_cursor.h"
#include "btree/prolly_index_probe.h"
#include "prolly/sort_key.h"

namespace {

void forgetBoundKey(ProllyBtCursor* cur) {
  cur->nBoundKey = 0;
  cur->nBoundFields = 0;
}

// The last equality seek's key when the cursor was opened for equality seeks and that key
// encodes exactly the bound's fields: the code generator compares with the key it sought.
bool seekKeyIsBound(const ProllyBtCursor* cur, int fields) {
  return (cur->hints & BTREE_SEEK_EQ) != 0 && cur->nSeekKey > 0 && cur->nSeekPrefix == fields;
}

int copySeekKeyAsBound(ProllyBtCursor* cur) {
  const auto length = static_cast<uint32_t>(cur->nSeekKey);
  if (length > cur->nBoundKeyAlloc) {
    auto* grown = static_cast<uint8_t*>(sqlite3_realloc64(cur->pBoundKey, length));
    if (grown == nullptr) return SQLITE_NOMEM;
    cur->pBoundKey = grown;
    cur->nBoundKeyAlloc = length;
  }
  std::memcpy(cur->pBoundKey, cur->pSeekKey, length);
  cur->nBoundKey = length;
  return SQLITE_OK;
}

int encodeBoundKey(ProllyBtCursor* cur, UnpackedRecord* bound) {
  int capacity = static_cast<int>(cur->nBoundKeyAlloc);
  int length = 0;
  int rc = sortKeyFromUnpackedForCount(cur->pKeyInfo, bound, &cur->pBoundKey, &capacity, &length);
  cur->nBoundKeyAlloc = static_cast<uint32_t>(capacity);
  if (rc == SQLITE_OK && length < 1) rc = SQLITE_NOTFOUND;
  if (rc == SQLITE_OK) cur->nBoundKey = static_cast<uint32_t>(length);
  return rc;
}

// Fills the bound-key cache for the bound's field count unless it holds that key already.
int prepareBoundKey(ProllyBtCursor* cur, UnpackedRecord* bound) {
  const int fields = bound->nField;
  if (cur->nBoundKey > 0 && cur->nBoundFields == static_cast<uint32_t>(fields)) return SQLITE_OK;
  forgetBoundKey(cur);
  // A collation other than the built-in ones has no sort-key order: its indexes compare records.
  const int keyFields = cur->pKeyInfo->nAllField;
  if (keyInfoHasCustomCollation(cur->pKeyInfo, fields < keyFields ? fields : keyFields)) return SQLITE_NOTFOUND;
  int rc = seekKeyIsBound(cur, fields) ? copySeekKeyAsBound(cur) : encodeBoundKey(cur, bound);
  if (rc != SQLITE_OK) {
    forgetBoundKey(cur);
    return rc;
  }
  cur->nBoundFields = static_cast<uint32_t>(fields);
  return SQLITE_OK;
}

}  // namespace

extern "C" int vaskmereIdxCompare(BtCursor* pCrsr, UnpackedRecord* pBound, int boundChanged, int* pRes) {
  if (pCrsr == nullptr || pCrsr->pOps != &prollyCursorOps) return SQLITE_NOTFOUND;
  auto* cur = reinterpret_cast<ProllyBtCursor*>(pCrsr);
  if (boundChanged) forgetBoundKey(cur);
  if (cur->curIntKey || cur->eState != prolly::kCursorValid || cur->pKeyInfo == nullptr) return SQLITE_NOTFOUND;
  // The stored key of a table without rowids holds its key fields alone: the record decides a
  // bound reaching into the other columns.
  if (cur->isTableRoot && pBound->nField > cur->pKeyInfo->nKeyField) return SQLITE_NOTFOUND;
  const uint8_t* key = nullptr;
  int32_t keyLength = 0;
  int rc = SQLITE_OK;
  if (!cursorEntryKey(cur, &key, &keyLength, &rc)) return rc != SQLITE_OK ? rc : SQLITE_NOTFOUND;
  rc = prepareBoundKey(cur, pBound);
  if (rc != SQLITE_OK) return rc;
  rc = sortKeyCompareToBound(key, keyLength, cur->pBoundKey, static_cast<int32_t>(cur->nBoundKey), pRes);
  if (rc == SQLITE_OK && *pRes == 0) *pRes = pBound->default_rc;
  return rc;
}

extern "C" void vaskmereForgetBoundKey(BtCursor* pCrsr) {
  if (pCrsr != nullptr && pCrsr->pOps == &prollyCursorOps) forgetBoundKey(reinterpret_cast<ProllyBtCursor*>(pCrsr));
}
