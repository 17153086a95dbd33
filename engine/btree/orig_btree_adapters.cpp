// The stock adapters: each slot runs SQLite's own btree routine of the same name on the wrapped
// stock object (which takes and releases the stock mutex as it always does). The cursor open and
// close adapters live in btree_dispatch.c, inside SQLite's unit, where the dispatchers call them
// directly.
#include "btree/btree_ops.h"

namespace {

// Slot for a stock routine whose first argument is the btree.
template <auto Stock>
struct OnStockBtree;
template <typename R, typename... A, R (*Stock)(OrigBtree*, A...)>
struct OnStockBtree<Stock> {
  static R call(Btree* p, A... args) { return Stock(stockBtreeOf(p), args...); }
};

// Slot for a stock routine whose first argument is the cursor.
template <auto Stock>
struct OnStockCursor;
template <typename R, typename... A, R (*Stock)(OrigBtCursor*, A...)>
struct OnStockCursor<Stock> {
  static R call(BtCursor* pCur, A... args) { return Stock(stockCursorOf(pCur), args...); }
};

int closeBtree(Btree* p) {
  orig_sqlite3BtreeClose(stockBtreeOf(p));
  reinterpret_cast<OrigBtreeVt*>(p)->pInner = nullptr;
  sqlite3_free(p);
  return SQLITE_OK;
}

u32 getMeta(Btree* p, int idx, u32* pValue) {
  orig_sqlite3BtreeGetMeta(stockBtreeOf(p), idx, pValue);
  return *pValue;
}

int transferRow(BtCursor* pDest, BtCursor* pSrc, i64 iKey) {
  return orig_sqlite3BtreeTransferRow(stockCursorOf(pDest), stockCursorOf(pSrc), iKey);
}

int count(sqlite3* db, BtCursor* pCur, i64* pnEntry) { return orig_sqlite3BtreeCount(db, stockCursorOf(pCur), pnEntry); }

// Counts by seeking to iLo and stepping; an interrupt ends the count early with what it has.
int countRange(sqlite3* db, BtCursor* pCur, i64 iLo, i64 iHi, i64* pnEntry) {
  *pnEntry = 0;
  if (iLo > iHi) return SQLITE_OK;
  OrigBtCursor* cursor = stockCursorOf(pCur);
  int res = 0;
  int rc = orig_sqlite3BtreeTableMoveto(cursor, iLo, 0, &res);
  i64 n = 0;
  while (rc == SQLITE_OK && !orig_sqlite3BtreeEof(cursor) && !AtomicLoad(&db->u1.isInterrupted)) {
    const i64 key = orig_sqlite3BtreeIntegerKey(cursor);
    if (key > iHi) break;
    if (key >= iLo) ++n;
    rc = orig_sqlite3BtreeNext(cursor, 0);
  }
  *pnEntry = n;
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int countIndexRange(sqlite3*, BtCursor*, UnpackedRecord*, UnpackedRecord*, i64*) { return SQLITE_NOTFOUND; }

}  // namespace

const BtreeOps origBtreeVtOps = {
    closeBtree,
    OnStockBtree<orig_sqlite3BtreeNewDb>::call,
    OnStockBtree<orig_sqlite3BtreeSetCacheSize>::call,
    OnStockBtree<orig_sqlite3BtreeSetSpillSize>::call,
    OnStockBtree<orig_sqlite3BtreeSetMmapLimit>::call,
    OnStockBtree<orig_sqlite3BtreeSetPagerFlags>::call,
    OnStockBtree<orig_sqlite3BtreeSetPageSize>::call,
    OnStockBtree<orig_sqlite3BtreeGetPageSize>::call,
    OnStockBtree<orig_sqlite3BtreeMaxPageCount>::call,
    OnStockBtree<orig_sqlite3BtreeLastPage>::call,
    OnStockBtree<orig_sqlite3BtreeSecureDelete>::call,
    OnStockBtree<orig_sqlite3BtreeGetRequestedReserve>::call,
    OnStockBtree<orig_sqlite3BtreeGetReserveNoMutex>::call,
    OnStockBtree<orig_sqlite3BtreeSetAutoVacuum>::call,
    OnStockBtree<orig_sqlite3BtreeGetAutoVacuum>::call,
    OnStockBtree<orig_sqlite3BtreeIncrVacuum>::call,
    OnStockBtree<orig_sqlite3BtreeGetFilename>::call,
    OnStockBtree<orig_sqlite3BtreeGetJournalname>::call,
    OnStockBtree<orig_sqlite3BtreeIsReadonly>::call,
    OnStockBtree<orig_sqlite3BtreeBeginTrans>::call,
    OnStockBtree<orig_sqlite3BtreeCommitPhaseOne>::call,
    OnStockBtree<orig_sqlite3BtreeCommitPhaseTwo>::call,
    OnStockBtree<orig_sqlite3BtreeCommit>::call,
    OnStockBtree<orig_sqlite3BtreeRollback>::call,
    OnStockBtree<orig_sqlite3BtreeBeginStmt>::call,
    OnStockBtree<orig_sqlite3BtreeSavepoint>::call,
    OnStockBtree<orig_sqlite3BtreeTxnState>::call,
    OnStockBtree<orig_sqlite3BtreeCreateTable>::call,
    OnStockBtree<orig_sqlite3BtreeDropTable>::call,
    OnStockBtree<orig_sqlite3BtreeClearTable>::call,
    getMeta,
    OnStockBtree<orig_sqlite3BtreeUpdateMeta>::call,
    OnStockBtree<orig_sqlite3BtreeSchema>::call,
    OnStockBtree<orig_sqlite3BtreeSchemaLocked>::call,
    OnStockBtree<orig_sqlite3BtreeLockTable>::call,
    origBtreeCursorVt,
    OnStockBtree<orig_sqlite3BtreeEnter>::call,
    OnStockBtree<orig_sqlite3BtreeLeave>::call,
    OnStockBtree<orig_sqlite3BtreePager>::call,
};

const BtCursorOps origCursorVtOps = {
    OnStockCursor<orig_sqlite3BtreeClearTableOfCursor>::call,
    origCursorCloseCursorVt,
    OnStockCursor<orig_sqlite3BtreeCursorHasMoved>::call,
    OnStockCursor<orig_sqlite3BtreeCursorRestore>::call,
    OnStockCursor<orig_sqlite3BtreeFirst>::call,
    OnStockCursor<orig_sqlite3BtreeLast>::call,
    OnStockCursor<orig_sqlite3BtreeNext>::call,
    OnStockCursor<orig_sqlite3BtreePrevious>::call,
    OnStockCursor<orig_sqlite3BtreeEof>::call,
    OnStockCursor<orig_sqlite3BtreeIsEmpty>::call,
    OnStockCursor<orig_sqlite3BtreeTableMoveto>::call,
    OnStockCursor<orig_sqlite3BtreeIndexMoveto>::call,
    OnStockCursor<orig_sqlite3BtreeIntegerKey>::call,
    OnStockCursor<orig_sqlite3BtreePayloadSize>::call,
    OnStockCursor<orig_sqlite3BtreePayload>::call,
    OnStockCursor<orig_sqlite3BtreePayloadFetch>::call,
    OnStockCursor<orig_sqlite3BtreeMaxRecordSize>::call,
    OnStockCursor<orig_sqlite3BtreeOffset>::call,
    OnStockCursor<orig_sqlite3BtreeInsert>::call,
    OnStockCursor<orig_sqlite3BtreeDelete>::call,
    transferRow,
    OnStockCursor<orig_sqlite3BtreeClearCursor>::call,
    count,
    countRange,
    countIndexRange,
    // Stock answers (not "no estimate" and "no hints"): the virtual machine's plans on stock files
    // read them, and stock files must behave exactly as in stock SQLite.
    OnStockCursor<orig_sqlite3BtreeRowCountEst>::call,
    OnStockCursor<orig_sqlite3BtreeCursorPin>::call,
    OnStockCursor<orig_sqlite3BtreeCursorUnpin>::call,
    OnStockCursor<orig_sqlite3BtreeCursorHintFlags>::call,
    OnStockCursor<orig_sqlite3BtreeCursorHasHint>::call,
    OnStockCursor<orig_sqlite3BtreePayloadChecked>::call,
    OnStockCursor<orig_sqlite3BtreePutData>::call,
    OnStockCursor<orig_sqlite3BtreeIncrblobCursor>::call,
    OnStockCursor<orig_sqlite3BtreeCursorIsValidNN>::call,
};
