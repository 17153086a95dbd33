/*
** SQLite's btree entry points under their stock names, each a dispatcher over the handle's
** operation table. A few carry rules of their own (NULL handles, the read-only revision guard,
** the version bytes of stock files); routines outside the tables reach the stock btree where
** there is one and give the neutral answer otherwise.
**
** Compiled inside SQLite's translation unit (sqlite/vaskmere_sqlite_unit.c). A stock handle
** takes SQLite's routine directly, the very call its table slot makes, so the compiler inlines
** the stock routine into SQLite's call site as it does in stock SQLite: a stock file pays one
** compare of the table pointer per call. The stock cursor open and close adapters live here for
** the same reason. Slots whose adapter does more (Close, the counts, TransferRow) always go
** through the table.
*/
#include "btree/btree_ops.h"

/* The cursor calls the virtual machine makes for every row or every seek. SQLite's own unit is
** large enough that GCC stops inlining on its unit-growth budget before it reaches these, so
** they are forced inline at their call sites, and with them the fast paths of the stock steps
** (inline in stock SQLite, where they are static). */
#define HOT_PATH __attribute__((always_inline)) inline
inline int orig_sqlite3BtreeNext(OrigBtCursor *, int) __attribute__((always_inline));
inline int orig_sqlite3BtreePrevious(OrigBtCursor *, int) __attribute__((always_inline));
inline int orig_sqlite3BtreeCloseCursor(OrigBtCursor *) __attribute__((always_inline));

static int isStock(const Btree *p) { return p->pOps == &origBtreeVtOps; }
static int isStockCursor(const BtCursor *pCur) { return pCur->pOps == &origCursorVtOps; }

/* A live stock handle always wraps a stock btree; saying so lets the compiler drop the stock
** routines' own NULL checks. */
static OrigBtree *liveStockBtree(Btree *p) {
  OrigBtree *inner = stockBtreeOf(p);
  if (inner == 0) __builtin_unreachable();
  return inner;
}

/* The slot Name of p's table, or SQLite's own routine for a stock handle. */
#define BTREE_CALL(p, Name, ...)                                               \
  (isStock(p) ? orig_sqlite3Btree##Name(liveStockBtree(p), ##__VA_ARGS__) \
              : (p)->pOps->Name((p), ##__VA_ARGS__))
#define CURSOR_CALL(pCur, Name, ...)                                                  \
  (isStockCursor(pCur) ? orig_sqlite3Btree##Name(stockCursorOf(pCur), ##__VA_ARGS__) \
                       : (pCur)->pOps->Name((pCur), ##__VA_ARGS__))

/* Whether p is the main or an attached database of its connection, on a file; never the temp
** database and never an ephemeral table. */
static int isFileBackedDatabase(Btree *p) {
  sqlite3 *db = p->db;
  int i;
  for (i = 0; i < db->nDb; ++i) {
    if (i != 1 && db->aDb[i].pBt == p) {
      const char *name = p->pOps->GetFilename(p);
      return name != 0 && name[0] != '\0';
    }
  }
  return 0;
}

/* With a read-only revision open as the main database, no file of the connection may be
** written: a write there would not belong to the revision on show. */
static int writeForbiddenByRevision(Btree *p) {
  sqlite3 *db = p->db;
  Btree *main;
  if (db == 0 || db->nDb < 1) return 0;
  main = db->aDb[0].pBt;
  return main != 0 && main->pOps == &prollyBtreeOps && prollyBtreeIsReadOnlyRevision(main) &&
         isFileBackedDatabase(p);
}

OrigBtree *vaskmereStockBtree(Btree *p) { return p != 0 && isStock(p) ? stockBtreeOf(p) : 0; }

int sqlite3BtreeOpen(sqlite3_vfs *pVfs, const char *zFilename, sqlite3 *db, Btree **ppBtree, int flags,
                     int vfsFlags) {
  return vaskmereBtreeOpen(pVfs, zFilename, db, ppBtree, flags, vfsFlags);
}

int origBtreeVtOpen(sqlite3_vfs *pVfs, const char *zFilename, sqlite3 *db, Btree **ppBtree, int flags,
                    int vfsFlags) {
  OrigBtreeVt *handle = (OrigBtreeVt *)sqlite3MallocZero(sizeof(OrigBtreeVt));
  int rc;
  *ppBtree = 0;
  if (handle == 0) return SQLITE_NOMEM_BKPT;
  handle->base.db = db;
  handle->base.pOps = &origBtreeVtOps;
  rc = origBtreeOpen(pVfs, zFilename, db, &handle->pInner, flags, vfsFlags);
  if (rc != SQLITE_OK) {
    sqlite3_free(handle);
    return rc;
  }
  *ppBtree = &handle->base;
  return SQLITE_OK;
}

int sqlite3BtreeClose(Btree *p) { return p->pOps->Close(p); }
int sqlite3BtreeNewDb(Btree *p) { return BTREE_CALL(p, NewDb); }
int sqlite3BtreeSetCacheSize(Btree *p, int mxPage) { return BTREE_CALL(p, SetCacheSize, mxPage); }
int sqlite3BtreeSetSpillSize(Btree *p, int mxPage) { return BTREE_CALL(p, SetSpillSize, mxPage); }
int sqlite3BtreeSetMmapLimit(Btree *p, sqlite3_int64 szMmap) { return BTREE_CALL(p, SetMmapLimit, szMmap); }
int sqlite3BtreeSetPagerFlags(Btree *p, unsigned pgFlags) { return BTREE_CALL(p, SetPagerFlags, pgFlags); }
int sqlite3BtreeSetPageSize(Btree *p, int nPagesize, int nReserve, int eFix) {
  return BTREE_CALL(p, SetPageSize, nPagesize, nReserve, eFix);
}
int sqlite3BtreeGetPageSize(Btree *p) { return BTREE_CALL(p, GetPageSize); }
Pgno sqlite3BtreeMaxPageCount(Btree *p, Pgno mxPage) { return BTREE_CALL(p, MaxPageCount, mxPage); }
Pgno sqlite3BtreeLastPage(Btree *p) { return BTREE_CALL(p, LastPage); }
int sqlite3BtreeGetRequestedReserve(Btree *p) { return BTREE_CALL(p, GetRequestedReserve); }
int sqlite3BtreeGetReserveNoMutex(Btree *p) { return BTREE_CALL(p, GetReserveNoMutex); }
int sqlite3BtreeSetAutoVacuum(Btree *p, int autoVacuum) { return BTREE_CALL(p, SetAutoVacuum, autoVacuum); }
int sqlite3BtreeGetAutoVacuum(Btree *p) { return BTREE_CALL(p, GetAutoVacuum); }
int sqlite3BtreeIncrVacuum(Btree *p) { return BTREE_CALL(p, IncrVacuum); }
const char *sqlite3BtreeGetFilename(Btree *p) { return BTREE_CALL(p, GetFilename); }
const char *sqlite3BtreeGetJournalname(Btree *p) { return BTREE_CALL(p, GetJournalname); }
int sqlite3BtreeIsReadonly(Btree *p) { return BTREE_CALL(p, IsReadonly); }

int sqlite3BtreeBeginTrans(Btree *p, int wrflag, int *pSchemaVersion) {
  if (p == 0) return SQLITE_OK;
  if (wrflag != 0 && writeForbiddenByRevision(p)) return SQLITE_READONLY;
  return BTREE_CALL(p, BeginTrans, wrflag, pSchemaVersion);
}

int sqlite3BtreeCommitPhaseOne(Btree *p, const char *zSuperJrnl) { return BTREE_CALL(p, CommitPhaseOne, zSuperJrnl); }
int sqlite3BtreeCommitPhaseTwo(Btree *p, int bCleanup) { return BTREE_CALL(p, CommitPhaseTwo, bCleanup); }
int sqlite3BtreeCommit(Btree *p) { return BTREE_CALL(p, Commit); }
int sqlite3BtreeRollback(Btree *p, int tripCode, int writeOnly) { return BTREE_CALL(p, Rollback, tripCode, writeOnly); }
int sqlite3BtreeBeginStmt(Btree *p, int iStatement) { return BTREE_CALL(p, BeginStmt, iStatement); }
int sqlite3BtreeTxnState(Btree *p) { return p == 0 ? SQLITE_TXN_NONE : BTREE_CALL(p, TxnState); }
int sqlite3BtreeCreateTable(Btree *p, Pgno *piTable, int flags) { return BTREE_CALL(p, CreateTable, piTable, flags); }
int sqlite3BtreeDropTable(Btree *p, int iTable, int *piMoved) { return BTREE_CALL(p, DropTable, iTable, piMoved); }
int sqlite3BtreeClearTable(Btree *p, int iTable, i64 *pnChange) { return BTREE_CALL(p, ClearTable, iTable, pnChange); }
void sqlite3BtreeGetMeta(Btree *p, int idx, u32 *pValue) {
  if (isStock(p)) {
    orig_sqlite3BtreeGetMeta(stockBtreeOf(p), idx, pValue);
  } else {
    p->pOps->GetMeta(p, idx, pValue);
  }
}
int sqlite3BtreeUpdateMeta(Btree *p, int idx, u32 value) { return BTREE_CALL(p, UpdateMeta, idx, value); }
void *sqlite3BtreeSchema(Btree *p, int nBytes, void (*xFree)(void *)) { return BTREE_CALL(p, Schema, nBytes, xFree); }
int sqlite3BtreeSchemaLocked(Btree *p) { return BTREE_CALL(p, SchemaLocked); }
int sqlite3BtreeLockTable(Btree *p, int iTab, u8 isWriteLock) { return BTREE_CALL(p, LockTable, iTab, isWriteLock); }
int sqlite3BtreeCursor(Btree *p, Pgno iTable, int wrFlag, KeyInfo *pKeyInfo, BtCursor *pCur) {
  return isStock(p) ? origBtreeCursorVt(p, iTable, wrFlag, pKeyInfo, pCur)
                    : p->pOps->Cursor(p, iTable, wrFlag, pKeyInfo, pCur);
}
void sqlite3BtreeEnter(Btree *p) { BTREE_CALL(p, Enter); }
void sqlite3BtreeLeave(Btree *p) { BTREE_CALL(p, Leave); }
Pager *sqlite3BtreePager(Btree *p) { return BTREE_CALL(p, Pager); }

/* Like the stock routines, these accept a database slot that holds no btree (an unused temp
** database) and do nothing for it. */
int sqlite3BtreeSecureDelete(Btree *p, int newFlag) { return p == 0 ? 0 : BTREE_CALL(p, SecureDelete, newFlag); }
int sqlite3BtreeSavepoint(Btree *p, int op, int iSavepoint) {
  return p == 0 ? SQLITE_OK : BTREE_CALL(p, Savepoint, op, iSavepoint);
}
int sqlite3BtreeCheckpoint(Btree *p, int eMode, int *pnLog, int *pnCkpt) {
  if (p == 0) return SQLITE_OK;
  if (isStock(p)) return orig_sqlite3BtreeCheckpoint(stockBtreeOf(p), eMode, pnLog, pnCkpt);
  return sqlite3PagerCheckpoint(p->pOps->Pager(p), p->db, eMode, pnLog, pnCkpt);
}
int sqlite3BtreeTripAllCursors(Btree *p, int errCode, int writeOnly) {
  if (p == 0) return SQLITE_OK;
  return isStock(p) ? orig_sqlite3BtreeTripAllCursors(stockBtreeOf(p), errCode, writeOnly) : SQLITE_OK;
}

/* A stock file takes the stock path, which also writes the file's read and write version
** bytes (so PRAGMA journal_mode=WAL persists). Other kinds keep the version as their file
** format meta value. */
int sqlite3BtreeSetVersion(Btree *p, int iVersion) {
  if (isStock(p)) return orig_sqlite3BtreeSetVersion(stockBtreeOf(p), iVersion);
  if (p->pOps->TxnState(p) != SQLITE_TXN_WRITE) {
    int rc;
    if (writeForbiddenByRevision(p)) return SQLITE_READONLY;
    rc = p->pOps->BeginTrans(p, 2, 0);
    if (rc != SQLITE_OK) return rc;
  }
  return p->pOps->UpdateMeta(p, BTREE_FILE_FORMAT, (u32)iVersion);
}

int sqlite3BtreeIsInBackup(Btree *p) { return isStock(p) ? orig_sqlite3BtreeIsInBackup(stockBtreeOf(p)) : 0; }
void sqlite3BtreeClearCache(Btree *p) {
  if (isStock(p)) orig_sqlite3BtreeClearCache(stockBtreeOf(p));
}
int sqlite3BtreeSharable(Btree *p) { return isStock(p) ? orig_sqlite3BtreeSharable(stockBtreeOf(p)) : 0; }
int sqlite3BtreeConnectionCount(Btree *p) { return isStock(p) ? orig_sqlite3BtreeConnectionCount(stockBtreeOf(p)) : 1; }

/* Two stock files copy pages; two versioned ones copy their catalog and the chunks it reaches.
** No caller pairs a stock file with a versioned one. */
int sqlite3BtreeCopyFile(Btree *pTo, Btree *pFrom) {
  if (isStock(pTo) && isStock(pFrom)) return orig_sqlite3BtreeCopyFile(stockBtreeOf(pTo), stockBtreeOf(pFrom));
  if (!isStock(pTo) && !isStock(pFrom)) return prollyBtreeCopyFile(pTo, pFrom);
  sqlite3_log(SQLITE_MISUSE, "vaskmere: copy between a stock file and a versioned database");
  return SQLITE_MISUSE;
}
int sqlite3BtreeIntegrityCheck(sqlite3 *db, Btree *p, Pgno *aRoot, sqlite3_value *aCnt, int nRoot, int mxErr,
                               int *pnErr, char **pzOut) {
  if (isStock(p)) return orig_sqlite3BtreeIntegrityCheck(db, stockBtreeOf(p), aRoot, aCnt, nRoot, mxErr, pnErr, pzOut);
  *pnErr = 0;
  *pzOut = 0;
  sqlite3_log(SQLITE_MISUSE, "vaskmere: page-level integrity check of a database that is not a stock file");
  return SQLITE_MISUSE;
}

/* Cursors. SQLite reserves sqlite3BtreeCursorSize() bytes for each and zeroes them with
** sqlite3BtreeCursorZero() before the open; a zeroed cursor is an unopened stock cursor. */
_Static_assert(sizeof(OrigCursorVt) <= VASKMERE_CURSOR_ROOM, "a stock cursor fits the cursor room");
int sqlite3BtreeCursorSize(void) { return VASKMERE_CURSOR_ROOM; }

void sqlite3BtreeCursorZero(BtCursor *pCur) {
  OrigCursorVt *cursor = (OrigCursorVt *)pCur;
  cursor->base.pBtree = 0;
  cursor->base.pOps = &origCursorVtOps;
  orig_sqlite3BtreeCursorZero(&cursor->inner);
}

/* The stock cursor sits in the room SQLite reserved, so opening one allocates nothing. */
int origBtreeCursorVt(Btree *p, Pgno iTable, int wrFlag, KeyInfo *pKeyInfo, BtCursor *pCur) {
  OrigCursorVt *cursor = (OrigCursorVt *)pCur;
  cursor->base.pBtree = p;
  cursor->base.pOps = &origCursorVtOps;
  return orig_sqlite3BtreeCursor(liveStockBtree(p), iTable, wrFlag, pKeyInfo, &cursor->inner);
}

/* The stock close of the last cursor of a single-use btree (an ephemeral table) closes that
** btree as well; its handle then goes with it. */
static int closesSingleUseBtree(const OrigBtCursor *pCur) {
  const OrigBtree *btree = pCur->pBtree;
  return btree != 0 && (btree->pBt->openFlags & BTREE_SINGLE) != 0 && btree->pBt->pCursor == pCur &&
         pCur->pNext == 0;
}

HOT_PATH static int closeStockCursor(BtCursor *pCur) {
  OrigBtCursor *inner = stockCursorOf(pCur);
  const int closesBtree = closesSingleUseBtree(inner);
  orig_sqlite3BtreeCloseCursor(inner);
  if (closesBtree) {
    ((OrigBtreeVt *)pCur->pBtree)->pInner = 0;
    sqlite3_free(pCur->pBtree);
    pCur->pBtree = 0;
  }
  return SQLITE_OK;
}

int origCursorCloseCursorVt(BtCursor *pCur) { return closeStockCursor(pCur); }

/* SQLite's always-valid cursor is only ever asked for its state. */
static OrigCursorVt alwaysValidCursor = {{0, &origCursorVtOps}, {CURSOR_VALID}};

BtCursor *sqlite3BtreeFakeValidCursor(void) { return &alwaysValidCursor.base; }

void sqlite3BtreeEnterCursor(BtCursor *pCur) { sqlite3BtreeEnter(pCur->pBtree); }
void sqlite3BtreeLeaveCursor(BtCursor *pCur) { sqlite3BtreeLeave(pCur->pBtree); }

int sqlite3BtreeClearTableOfCursor(BtCursor *pCur) { return CURSOR_CALL(pCur, ClearTableOfCursor); }
HOT_PATH int sqlite3BtreeCloseCursor(BtCursor *pCur) {
  return isStockCursor(pCur) ? closeStockCursor(pCur) : pCur->pOps->CloseCursor(pCur);
}
HOT_PATH int sqlite3BtreeCursorHasMoved(BtCursor *pCur) { return CURSOR_CALL(pCur, CursorHasMoved); }
int sqlite3BtreeCursorRestore(BtCursor *pCur, int *pDifferentRow) { return CURSOR_CALL(pCur, CursorRestore, pDifferentRow); }
int sqlite3BtreeFirst(BtCursor *pCur, int *pRes) { return CURSOR_CALL(pCur, First, pRes); }
int sqlite3BtreeLast(BtCursor *pCur, int *pRes) { return CURSOR_CALL(pCur, Last, pRes); }
HOT_PATH int sqlite3BtreeNext(BtCursor *pCur, int flags) { return pCur == 0 ? SQLITE_DONE : CURSOR_CALL(pCur, Next, flags); }
HOT_PATH int sqlite3BtreePrevious(BtCursor *pCur, int flags) { return CURSOR_CALL(pCur, Previous, flags); }
HOT_PATH int sqlite3BtreeEof(BtCursor *pCur) { return CURSOR_CALL(pCur, Eof); }
int sqlite3BtreeIsEmpty(BtCursor *pCur, int *pRes) { return CURSOR_CALL(pCur, IsEmpty, pRes); }
HOT_PATH int sqlite3BtreeTableMoveto(BtCursor *pCur, i64 intKey, int bias, int *pRes) {
  return CURSOR_CALL(pCur, TableMoveto, intKey, bias, pRes);
}
HOT_PATH int sqlite3BtreeIndexMoveto(BtCursor *pCur, UnpackedRecord *pUnKey, int *pRes) {
  return CURSOR_CALL(pCur, IndexMoveto, pUnKey, pRes);
}
HOT_PATH i64 sqlite3BtreeIntegerKey(BtCursor *pCur) { return CURSOR_CALL(pCur, IntegerKey); }
HOT_PATH u32 sqlite3BtreePayloadSize(BtCursor *pCur) { return CURSOR_CALL(pCur, PayloadSize); }
HOT_PATH int sqlite3BtreePayload(BtCursor *pCur, u32 offset, u32 amt, void *pBuf) {
  return CURSOR_CALL(pCur, Payload, offset, amt, pBuf);
}
HOT_PATH const void *sqlite3BtreePayloadFetch(BtCursor *pCur, u32 *pAmt) { return CURSOR_CALL(pCur, PayloadFetch, pAmt); }
sqlite3_int64 sqlite3BtreeMaxRecordSize(BtCursor *pCur) { return CURSOR_CALL(pCur, MaxRecordSize); }
i64 sqlite3BtreeOffset(BtCursor *pCur) { return CURSOR_CALL(pCur, Offset); }
int sqlite3BtreeInsert(BtCursor *pCur, const BtreePayload *pPayload, int flags, int seekResult) {
  return CURSOR_CALL(pCur, Insert, pPayload, flags, seekResult);
}
int sqlite3BtreeDelete(BtCursor *pCur, u8 flags) { return CURSOR_CALL(pCur, Delete, flags); }
int sqlite3BtreeTransferRow(BtCursor *pDest, BtCursor *pSrc, i64 iKey) {
  return pDest->pOps->TransferRow(pDest, pSrc, iKey);
}
void sqlite3BtreeClearCursor(BtCursor *pCur) { CURSOR_CALL(pCur, ClearCursor); }
int sqlite3BtreeCount(sqlite3 *db, BtCursor *pCur, i64 *pnEntry) { return pCur->pOps->Count(db, pCur, pnEntry); }
i64 sqlite3BtreeRowCountEst(BtCursor *pCur) { return CURSOR_CALL(pCur, RowCountEst); }
void sqlite3BtreeCursorPin(BtCursor *pCur) { CURSOR_CALL(pCur, CursorPin); }
void sqlite3BtreeCursorUnpin(BtCursor *pCur) { CURSOR_CALL(pCur, CursorUnpin); }
void sqlite3BtreeCursorHintFlags(BtCursor *pCur, unsigned mask) { CURSOR_CALL(pCur, CursorHintFlags, mask); }
int sqlite3BtreeCursorHasHint(BtCursor *pCur, unsigned mask) { return CURSOR_CALL(pCur, CursorHasHint, mask); }
int sqlite3BtreePayloadChecked(BtCursor *pCur, u32 offset, u32 amt, void *pBuf) {
  return CURSOR_CALL(pCur, PayloadChecked, offset, amt, pBuf);
}
int sqlite3BtreePutData(BtCursor *pCur, u32 offset, u32 amt, void *z) { return CURSOR_CALL(pCur, PutData, offset, amt, z); }
void sqlite3BtreeIncrblobCursor(BtCursor *pCur) { CURSOR_CALL(pCur, IncrblobCursor); }
HOT_PATH int sqlite3BtreeCursorIsValidNN(BtCursor *pCur) { return CURSOR_CALL(pCur, CursorIsValidNN); }

const void *sqlite3BtreePayloadFetchWithSize(BtCursor *pCur, u32 *pAvailable, u32 *pSize) {
  if (pCur == 0) return 0;
  *pSize = sqlite3BtreePayloadSize(pCur);
  return sqlite3BtreePayloadFetch(pCur, pAvailable);
}

#undef BTREE_CALL
#undef CURSOR_CALL
