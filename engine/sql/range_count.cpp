// The run-time side of the range counts that the SELECT planner emits for
// `SELECT count(*) FROM t WHERE x BETWEEN lo AND hi`: one cursor operation where the storage can
// count a range directly (a versioned tree answers from its subtree counts), otherwise a seek to
// the low key and a step through the entries up to the high key.
#include "btree/btree_ops.h"

extern "C" {
#include "vdbeInt.h"
}

namespace {

// Counts the entries from the low key (inclusive through default_rc +1) while they compare below
// the high key (inclusive through default_rc -1).
int scanIndexRange(sqlite3* db, VdbeCursor* pC, UnpackedRecord* pLow, UnpackedRecord* pHigh, i64* pnEntry) {
  BtCursor* pCrsr = pC->uc.pCursor;
  int res = 0;
  int rc = sqlite3BtreeIndexMoveto(pCrsr, pLow, &res);
  if (rc != SQLITE_OK) return rc;
  if (res < 0) {
    rc = sqlite3BtreeNext(pCrsr, 0);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) return rc;
    rc = SQLITE_OK;
  }
  pC->cacheStatus = CACHE_STALE;  // the cursor moved under any cached columns
  while (!sqlite3BtreeEof(pCrsr)) {
    rc = sqlite3VdbeIdxKeyCompare(db, pC, pHigh, &res);
    if (rc != SQLITE_OK || res >= 0) break;
    (*pnEntry)++;
    rc = sqlite3BtreeNext(pCrsr, 0);
    if (rc != SQLITE_OK) {
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
      break;
    }
  }
  if (rc == SQLITE_OK) rc = vaskmereCursorFault(pCrsr);
  return rc;
}

bool anyNull(const Mem* aReg, int nReg) {
  for (int i = 0; i < nReg; i++) {
    if (aReg[i].flags & MEM_Null) return true;
  }
  return false;
}

}  // namespace

extern "C" int vaskmereCountRange(sqlite3* db, struct VdbeCursor* pC, sqlite3_value* aBound, i64* pnEntry) {
  *pnEntry = 0;
  if ((aBound[0].flags & MEM_Int) == 0 || (aBound[1].flags & MEM_Int) == 0) return SQLITE_OK;
  BtCursor* pCrsr = pC->uc.pCursor;
  if (pCrsr == nullptr) return SQLITE_OK;
  return pCrsr->pOps->CountRange(db, pCrsr, aBound[0].u.i, aBound[1].u.i, pnEntry);
}

extern "C" int vaskmereCountIndexRange(sqlite3* db, struct VdbeCursor* pC, sqlite3_value* aKey, int nField,
                                       i64* pnEntry) {
  *pnEntry = 0;
  BtCursor* pCrsr = pC->uc.pCursor;
  if ((nField > 0 && anyNull(aKey, 2 * nField)) || pCrsr == nullptr) return SQLITE_OK;
  UnpackedRecord low{};
  low.pKeyInfo = pC->pKeyInfo;
  low.aMem = aKey;
  low.nField = static_cast<u16>(nField);
  low.default_rc = 1;
  UnpackedRecord high = low;
  high.aMem = aKey + nField;
  high.default_rc = -1;
  int rc = pCrsr->pOps->CountIndexRange(db, pCrsr, &low, &high, pnEntry);
  if (rc != SQLITE_NOTFOUND) return rc;
  *pnEntry = 0;
  return scanIndexRange(db, pC, &low, &high, pnEntry);
}
