/*
** SQLite's btree entry points under their stock names: each dispatches through the handle's
** operation table. A few carry rules of their own (NULL handles, the read-only revision guard,
** the version bytes of stock files); routines outside the tables reach the stock btree where
** there is one and give the neutral answer otherwise.
**
** Compiled inside SQLite's translation unit (vaskmere_sqlite_unit.c): the cursor calls the
** virtual machine makes for every row take the stock routine directly for a stock cursor, the
** very call the table would make, and the compiler can inline it as it does in stock SQLite.
*/
#include "btree/btree_ops.h"

static int isStock(const Btree *p) { return p->pOps == &origBtreeVtOps; }
static int isStockCursor(const BtCursor *pCur) { return pCur->pOps == &origCursorVtOps; }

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
  return main != 0 && main->pOps == &prollyBtreeOps && prollyBtreeIsReadOnlyRevision(main) && isFileBackedDatabase(p);
}

OrigBtree *vaskmereStockBtree(Btree *p) { return p != 0 && isStock(p) ? stockBtreeOf(p) : 0; }

int sqlite3BtreeOpen(sqlite3_vfs *pVfs, const char *zFilename, sqlite3 *db, Btree **ppBtree, int flags,
                     int vfsFlags) {
  OrigBtreeVt *handle = (OrigBtreeVt*)sqlite3MallocZero(sizeof(OrigBtreeVt));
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
int sqlite3BtreeNewDb(Btree *p) { return p->pOps->NewDb(p); }
int sqlite3BtreeSetCacheSize(Btree *p, int mxPage) { return p->pOps->SetCacheSize(p, mxPage); }
int sqlite3BtreeSetSpillSize(Btree *p, int mxPage) { return p->pOps->SetSpillSize(p, mxPage); }
int sqlite3BtreeSetMmapLimit(Btree *p, sqlite3_int64 szMmap) { return p->pOps->SetMmapLimit(p, szMmap); }
int sqlite3BtreeSetPagerFlags(Btree *p, unsigned pgFlags) { return p->pOps->SetPagerFlags(p, pgFlags); }
int sqlite3BtreeSetPageSize(Btree *p, int nPagesize, int nReserve, int eFix) {
  return p->pOps->SetPageSize(p, nPagesize, nReserve, eFix);
}
int sqlite3BtreeGetPageSize(Btree *p) { return p->pOps->GetPageSize(p); }
Pgno sqlite3BtreeMaxPageCount(Btree *p, Pgno mxPage) { return p->pOps->MaxPageCount(p, mxPage); }
Pgno sqlite3BtreeLastPage(Btree *p) { return p->pOps->LastPage(p); }
int sqlite3BtreeSecureDelete(Btree *p, int newFlag) { return p == 0 ? 0 : p->pOps->SecureDelete(p, newFlag); }
int sqlite3BtreeGetRequestedReserve(Btree *p) { return p->pOps->GetRequestedReserve(p); }
int sqlite3BtreeGetReserveNoMutex(Btree *p) { return p->pOps->GetReserveNoMutex(p); }
int sqlite3BtreeSetAutoVacuum(Btree *p, int autoVacuum) { return p->pOps->SetAutoVacuum(p, autoVacuum); }
int sqlite3BtreeGetAutoVacuum(Btree *p) { return p->pOps->GetAutoVacuum(p); }
int sqlite3BtreeIncrVacuum(Btree *p) { return p->pOps->IncrVacuum(p); }
const char *sqlite3BtreeGetFilename(Btree *p) { return p->pOps->GetFilename(p); }
const char *sqlite3BtreeGetJournalname(Btree *p) { return p->pOps->GetJournalname(p); }
int sqlite3BtreeIsReadonly(Btree *p) { return p->pOps->IsReadonly(p); }

int sqlite3BtreeBeginTrans(Btree *p, int wrflag, int *pSchemaVersion) {
  if (p == 0) return SQLITE_OK;
  if (wrflag != 0 && writeForbiddenByRevision(p)) return SQLITE_READONLY;
  return p->pOps->BeginTrans(p, wrflag, pSchemaVersion);
}

int sqlite3BtreeCommitPhaseOne(Btree *p, const char *zSuperJrnl) { return p->pOps->CommitPhaseOne(p, zSuperJrnl); }
int sqlite3BtreeCommitPhaseTwo(Btree *p, int bCleanup) { return p->pOps->CommitPhaseTwo(p, bCleanup); }
int sqlite3BtreeCommit(Btree *p) { return p->pOps->Commit(p); }
int sqlite3BtreeRollback(Btree *p, int tripCode, int writeOnly) { return p->pOps->Rollback(p, tripCode, writeOnly); }
int sqlite3BtreeBeginStmt(Btree *p, int iStatement) { return p->pOps->BeginStmt(p, iStatement); }
int sqlite3BtreeSavepoint(Btree *p, int op, int iSavepoint) {
  return p == 0 ? SQLITE_OK : p->pOps->Savepoint(p, op, iSavepoint);
}
int sqlite3BtreeTxnState(Btree *p) { return p == 0 ? SQLITE_TXN_NONE : p->pOps->TxnState(p); }
int sqlite3BtreeCreateTable(Btree *p, Pgno *piTable, int flags) { return p->pOps->CreateTable(p, piTable, flags); }
int sqlite3BtreeDropTable(Btree *p, int iTable, int *piMoved) { return p->pOps->DropTable(p, iTable, piMoved); }
int sqlite3BtreeClearTable(Btree *p, int iTable, i64 *pnChange) { return p->pOps->ClearTable(p, iTable, pnChange); }
void sqlite3BtreeGetMeta(Btree *p, int idx, u32 *pValue) { p->pOps->GetMeta(p, idx, pValue); }
int sqlite3BtreeUpdateMeta(Btree *p, int idx, u32 value) { return p->pOps->UpdateMeta(p, idx, value); }
void *sqlite3BtreeSchema(Btree *p, int nBytes, void (*xFree)(void*)) { return p->pOps->Schema(p, nBytes, xFree); }
int sqlite3BtreeSchemaLocked(Btree *p) { return p->pOps->SchemaLocked(p); }
int sqlite3BtreeLockTable(Btree *p, int iTab, u8 isWriteLock) { return p->pOps->LockTable(p, iTab, isWriteLock); }
int sqlite3BtreeCursor(Btree *p, Pgno iTable, int wrFlag, KeyInfo *pKeyInfo, BtCursor *pCur) {
  return p->pOps->Cursor(p, iTable, wrFlag, pKeyInfo, pCur);
}
void sqlite3BtreeEnter(Btree *p) { p->pOps->Enter(p); }
void sqlite3BtreeLeave(Btree *p) { p->pOps->Leave(p); }
Pager *sqlite3BtreePager(Btree *p) { return p->pOps->Pager(p); }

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

/* Like the stock routines, these accept a database slot that holds no btree (an unused temp
** database) and do nothing for it. */
int sqlite3BtreeCheckpoint(Btree *p, int eMode, int *pnLog, int *pnCkpt) {
  if (p == 0) return SQLITE_OK;
  if (isStock(p)) return orig_sqlite3BtreeCheckpoint(stockBtreeOf(p), eMode, pnLog, pnCkpt);
  return sqlite3PagerCheckpoint(p->pOps->Pager(p), p->db, eMode, pnLog, pnCkpt);
}

int sqlite3BtreeTripAllCursors(Btree *p, int errCode, int writeOnly) {
  if (p == 0) return SQLITE_OK;
  return isStock(p) ? orig_sqlite3BtreeTripAllCursors(stockBtreeOf(p), errCode, writeOnly) : SQLITE_OK;
}
int sqlite3BtreeIsInBackup(Btree *p) { return isStock(p) ? orig_sqlite3BtreeIsInBackup(stockBtreeOf(p)) : 0; }
void sqlite3BtreeClearCache(Btree *p) {
  if (isStock(p)) orig_sqlite3BtreeClearCache(stockBtreeOf(p));
}
int sqlite3BtreeSharable(Btree *p) { return isStock(p) ? orig_sqlite3BtreeSharable(stockBtreeOf(p)) : 0; }
int sqlite3BtreeConnectionCount(Btree *p) { return isStock(p) ? orig_sqlite3BtreeConnectionCount(stockBtreeOf(p)) : 1; }

/* Page-level routines exist only for stock files. */
int sqlite3BtreeCopyFile(Btree *pTo, Btree *pFrom) {
  if (isStock(pTo) && isStock(pFrom)) return orig_sqlite3BtreeCopyFile(stockBtreeOf(pTo), stockBtreeOf(pFrom));
  sqlite3_log(SQLITE_MISUSE, "vaskmere: page copy between databases that are not both stock files");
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
int sqlite3BtreeCursorSize(void) { return (int)sizeof(OrigCursorVt); }

void sqlite3BtreeCursorZero(BtCursor *pCur) {
  OrigCursorVt *cursor = (OrigCursorVt*)pCur;
  cursor->base.pBtree = 0;
  cursor->base.pOps = &origCursorVtOps;
  cursor->pInner = &cursor->inner;
  orig_sqlite3BtreeCursorZero(&cursor->inner);
}

/* SQLite's always-valid cursor is only ever asked for its state. */
static OrigBtCursor validCursor = {CURSOR_VALID};
static OrigCursorVt fakeValidCursor = {{0, &origCursorVtOps}, &validCursor};

BtCursor *sqlite3BtreeFakeValidCursor(void) { return &fakeValidCursor.base; }

void sqlite3BtreeEnterCursor(BtCursor *pCur) { sqlite3BtreeEnter(pCur->pBtree); }
void sqlite3BtreeLeaveCursor(BtCursor *pCur) { sqlite3BtreeLeave(pCur->pBtree); }

int sqlite3BtreeClearTableOfCursor(BtCursor *pCur) { return pCur->pOps->ClearTableOfCursor(pCur); }
int sqlite3BtreeCloseCursor(BtCursor *pCur) { return pCur->pOps->CloseCursor(pCur); }

/* The calls the virtual machine makes for every row: a stock cursor takes SQLite's routine
** directly, the call its table slot makes, so the compiler inlines it as in stock SQLite. */
int sqlite3BtreeCursorHasMoved(BtCursor *pCur) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeCursorHasMoved(stockCursorOf(pCur));
  return pCur->pOps->CursorHasMoved(pCur);
}
int sqlite3BtreeCursorRestore(BtCursor *pCur, int *pDifferentRow) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeCursorRestore(stockCursorOf(pCur), pDifferentRow);
  return pCur->pOps->CursorRestore(pCur, pDifferentRow);
}
int sqlite3BtreeFirst(BtCursor *pCur, int *pRes) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeFirst(stockCursorOf(pCur), pRes);
  return pCur->pOps->First(pCur, pRes);
}
int sqlite3BtreeLast(BtCursor *pCur, int *pRes) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeLast(stockCursorOf(pCur), pRes);
  return pCur->pOps->Last(pCur, pRes);
}
int sqlite3BtreeNext(BtCursor *pCur, int flags) {
  if (pCur == 0) return SQLITE_DONE;
  if (isStockCursor(pCur)) return orig_sqlite3BtreeNext(stockCursorOf(pCur), flags);
  return pCur->pOps->Next(pCur, flags);
}
int sqlite3BtreePrevious(BtCursor *pCur, int flags) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreePrevious(stockCursorOf(pCur), flags);
  return pCur->pOps->Previous(pCur, flags);
}
int sqlite3BtreeEof(BtCursor *pCur) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeEof(stockCursorOf(pCur));
  return pCur->pOps->Eof(pCur);
}
int sqlite3BtreeIsEmpty(BtCursor *pCur, int *pRes) { return pCur->pOps->IsEmpty(pCur, pRes); }
int sqlite3BtreeTableMoveto(BtCursor *pCur, i64 intKey, int bias, int *pRes) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeTableMoveto(stockCursorOf(pCur), intKey, bias, pRes);
  return pCur->pOps->TableMoveto(pCur, intKey, bias, pRes);
}
int sqlite3BtreeIndexMoveto(BtCursor *pCur, UnpackedRecord *pUnKey, int *pRes) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeIndexMoveto(stockCursorOf(pCur), pUnKey, pRes);
  return pCur->pOps->IndexMoveto(pCur, pUnKey, pRes);
}
i64 sqlite3BtreeIntegerKey(BtCursor *pCur) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeIntegerKey(stockCursorOf(pCur));
  return pCur->pOps->IntegerKey(pCur);
}
u32 sqlite3BtreePayloadSize(BtCursor *pCur) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreePayloadSize(stockCursorOf(pCur));
  return pCur->pOps->PayloadSize(pCur);
}
int sqlite3BtreePayload(BtCursor *pCur, u32 offset, u32 amt, void *pBuf) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreePayload(stockCursorOf(pCur), offset, amt, pBuf);
  return pCur->pOps->Payload(pCur, offset, amt, pBuf);
}
const void *sqlite3BtreePayloadFetch(BtCursor *pCur, u32 *pAmt) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreePayloadFetch(stockCursorOf(pCur), pAmt);
  return pCur->pOps->PayloadFetch(pCur, pAmt);
}
sqlite3_int64 sqlite3BtreeMaxRecordSize(BtCursor *pCur) { return pCur->pOps->MaxRecordSize(pCur); }
i64 sqlite3BtreeOffset(BtCursor *pCur) { return pCur->pOps->Offset(pCur); }
int sqlite3BtreeInsert(BtCursor *pCur, const BtreePayload *pPayload, int flags, int seekResult) {
  return pCur->pOps->Insert(pCur, pPayload, flags, seekResult);
}
int sqlite3BtreeDelete(BtCursor *pCur, u8 flags) { return pCur->pOps->Delete(pCur, flags); }
int sqlite3BtreeTransferRow(BtCursor *pDest, BtCursor *pSrc, i64 iKey) {
  return pDest->pOps->TransferRow(pDest, pSrc, iKey);
}
void sqlite3BtreeClearCursor(BtCursor *pCur) { pCur->pOps->ClearCursor(pCur); }
int sqlite3BtreeCount(sqlite3 *db, BtCursor *pCur, i64 *pnEntry) { return pCur->pOps->Count(db, pCur, pnEntry); }
i64 sqlite3BtreeRowCountEst(BtCursor *pCur) { return pCur->pOps->RowCountEst(pCur); }
void sqlite3BtreeCursorPin(BtCursor *pCur) { pCur->pOps->CursorPin(pCur); }
void sqlite3BtreeCursorUnpin(BtCursor *pCur) { pCur->pOps->CursorUnpin(pCur); }
void sqlite3BtreeCursorHintFlags(BtCursor *pCur, unsigned mask) { pCur->pOps->CursorHintFlags(pCur, mask); }
int sqlite3BtreeCursorHasHint(BtCursor *pCur, unsigned mask) { return pCur->pOps->CursorHasHint(pCur, mask); }
int sqlite3BtreePayloadChecked(BtCursor *pCur, u32 offset, u32 amt, void *pBuf) {
  return pCur->pOps->PayloadChecked(pCur, offset, amt, pBuf);
}
int sqlite3BtreePutData(BtCursor *pCur, u32 offset, u32 amt, void *z) {
  return pCur->pOps->PutData(pCur, offset, amt, z);
}
void sqlite3BtreeIncrblobCursor(BtCursor *pCur) { pCur->pOps->IncrblobCursor(pCur); }
int sqlite3BtreeCursorIsValidNN(BtCursor *pCur) {
  if (isStockCursor(pCur)) return orig_sqlite3BtreeCursorIsValidNN(stockCursorOf(pCur));
  return pCur->pOps->CursorIsValidNN(pCur);
}

const void *sqlite3BtreePayloadFetchWithSize(BtCursor *pCur, u32 *pAvailable, u32 *pSize) {
  if (pCur == 0) return 0;
  *pSize = sqlite3BtreePayloadSize(pCur);
  return sqlite3BtreePayloadFetch(pCur, pAvailable);
}

