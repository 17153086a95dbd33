// SQLite's pager entry points under their stock names: each dispatches on the pager's tag to
// the pager shim or to SQLite's own pager. Page-level routines (a DbPage only ever comes from a
// stock pager) and the stock-only ones go straight to SQLite's pager.
#include "btree/pager_ops.h"

// Entries are matched to PagerOps slots by position, so this list must keep the header's order.
// GetJournalMode and OkToChangeJournalMode, for example, are neighbours with the same type:
// swapping them would compile and send each call to the wrong routine, since the header's
// static_assert checks the size of the struct and not what fills it. The table's address is also
// used as a value: pagerOps returns it for a pager without the shim tag, and isShim compares
// against it.
const PagerOps origPagerOps = {
    orig_sqlite3PagerFile,
    orig_sqlite3PagerFilename,
    orig_sqlite3PagerJournalname,
    orig_sqlite3PagerGetJournalMode,
    orig_sqlite3PagerOkToChangeJournalMode,
    orig_sqlite3PagerSetJournalMode,
    orig_sqlite3PagerExclusiveLock,
    orig_sqlite3PagerIsreadonly,
    orig_sqlite3PagerDataVersion,
    orig_sqlite3PagerShrink,
    orig_sqlite3PagerFlush,
    orig_sqlite3PagerCacheStat,
    orig_sqlite3PagerIsMemdb,
    orig_sqlite3PagerLockingMode,
    orig_sqlite3PagerVfs,
    orig_sqlite3PagerJournalSizeLimit,
    orig_sqlite3PagerBackupPtr,
    orig_sqlite3PagerGet,
    orig_sqlite3PagerPagecount,
    orig_sqlite3PagerSync,
    orig_sqlite3PagerTruncateImage,
    orig_sqlite3PagerMemUsed,
    orig_sqlite3PagerJrnlFile,
    orig_sqlite3PagerCommitPhaseOne,
    orig_sqlite3PagerCommitPhaseTwo,
    orig_sqlite3PagerSetBusyHandler,
    orig_sqlite3PagerSetPagesize,
    orig_sqlite3PagerMaxPageCount,
    orig_sqlite3PagerSetCachesize,
    orig_sqlite3PagerSetSpillsize,
    orig_sqlite3PagerSetMmapLimit,
    orig_sqlite3PagerSetFlags,
    orig_sqlite3PagerBegin,
    orig_sqlite3PagerRollback,
    orig_sqlite3PagerOpenSavepoint,
    orig_sqlite3PagerSavepoint,
    orig_sqlite3PagerSharedLock,
    orig_sqlite3PagerClose,
    orig_sqlite3PagerReadFileheader,
    orig_sqlite3PagerMovepage,
    orig_sqlite3PagerTempSpace,
    orig_sqlite3PagerLookup,
    orig_sqlite3PagerCheckpoint,
    orig_sqlite3PagerWalSupported,
    orig_sqlite3PagerOpenWal,
    orig_sqlite3PagerCloseWal,
};

namespace {

// Relies on pagerOps having two outcomes, the stock table or the one stored in a shim. It reads
// the first four bytes of the pager, so p must point to a live object and never be null.
bool isShim(const Pager* p) { return pagerOps(p) != &origPagerOps; }

}  // namespace

extern "C" {

// From here down to CloseWal each function looks the table up again from the pager itself, so
// stock and versioned databases can be mixed freely on one connection. C linkage keeps the names
// unmangled, which is what lets SQLite's own C code link to them; a signature must therefore stay
// exactly as SQLite declares it.
sqlite3_file* sqlite3PagerFile(Pager* p) { return pagerOps(p)->File(p); }
const char* sqlite3PagerFilename(const Pager* p, int nullIfMemDb) { return pagerOps(p)->Filename(p, nullIfMemDb); }
const char* sqlite3PagerJournalname(Pager* p) { return pagerOps(p)->Journalname(p); }
int sqlite3PagerGetJournalMode(Pager* p) { return pagerOps(p)->GetJournalMode(p); }
int sqlite3PagerOkToChangeJournalMode(Pager* p) { return pagerOps(p)->OkToChangeJournalMode(p); }
int sqlite3PagerSetJournalMode(Pager* p, int eMode) { return pagerOps(p)->SetJournalMode(p, eMode); }
int sqlite3PagerExclusiveLock(Pager* p) { return pagerOps(p)->ExclusiveLock(p); }
u8 sqlite3PagerIsreadonly(Pager* p) { return pagerOps(p)->Isreadonly(p); }
// For a shim this is a counter in the shim, moved on by its CommitPhaseTwo slot, not something
// read from a file.
u32 sqlite3PagerDataVersion(Pager* p) { return pagerOps(p)->DataVersion(p); }
void sqlite3PagerShrink(Pager* p) { pagerOps(p)->Shrink(p); }
int sqlite3PagerFlush(Pager* p) { return pagerOps(p)->Flush(p); }
void sqlite3PagerCacheStat(Pager* p, int eStat, int reset, u64* pnVal) { pagerOps(p)->CacheStat(p, eStat, reset, pnVal); }
int sqlite3PagerIsMemdb(Pager* p) { return pagerOps(p)->IsMemdb(p); }
int sqlite3PagerLockingMode(Pager* p, int eMode) { return pagerOps(p)->LockingMode(p, eMode); }
sqlite3_vfs* sqlite3PagerVfs(Pager* p) { return pagerOps(p)->Vfs(p); }
i64 sqlite3PagerJournalSizeLimit(Pager* p, i64 iLimit) { return pagerOps(p)->JournalSizeLimit(p, iLimit); }
sqlite3_backup** sqlite3PagerBackupPtr(Pager* p) { return pagerOps(p)->BackupPtr(p); }
// On a shim this fails with SQLITE_MISUSE and sets *ppPage to null, so a caller has to test the
// result before it uses the page.
int sqlite3PagerGet(Pager* p, Pgno pgno, DbPage** ppPage, int flags) { return pagerOps(p)->Get(p, pgno, ppPage, flags); }
void sqlite3PagerPagecount(Pager* p, int* pnPage) { pagerOps(p)->Pagecount(p, pnPage); }
int sqlite3PagerSync(Pager* p, const char* zSuper) { return pagerOps(p)->Sync(p, zSuper); }
void sqlite3PagerTruncateImage(Pager* p, Pgno nPage) { pagerOps(p)->TruncateImage(p, nPage); }
int sqlite3PagerMemUsed(Pager* p) { return pagerOps(p)->MemUsed(p); }
sqlite3_file* sqlite3PagerJrnlFile(Pager* p) { return pagerOps(p)->JrnlFile(p); }
// On a shim phase one does nothing, and phase two only raises the data version; the chunk store is
// not written through either slot.
int sqlite3PagerCommitPhaseOne(Pager* p, const char* zSuper, int noSync) {
  return pagerOps(p)->CommitPhaseOne(p, zSuper, noSync);
}
int sqlite3PagerCommitPhaseTwo(Pager* p) { return pagerOps(p)->CommitPhaseTwo(p); }
// A shim drops the handler, so registering one here has no effect on waits in a versioned
// database.
void sqlite3PagerSetBusyHandler(Pager* p, int (*xBusyHandler)(void*), void* pArg) {
  pagerOps(p)->SetBusyHandler(p, xBusyHandler, pArg);
}
int sqlite3PagerSetPagesize(Pager* p, u32* pPageSize, int nReserve) { return pagerOps(p)->SetPagesize(p, pPageSize, nReserve); }
Pgno sqlite3PagerMaxPageCount(Pager* p, Pgno mxPage) { return pagerOps(p)->MaxPageCount(p, mxPage); }
void sqlite3PagerSetCachesize(Pager* p, int mxPage) { pagerOps(p)->SetCachesize(p, mxPage); }
int sqlite3PagerSetSpillsize(Pager* p, int mxPage) { return pagerOps(p)->SetSpillsize(p, mxPage); }
void sqlite3PagerSetMmapLimit(Pager* p, sqlite3_int64 szMmap) { pagerOps(p)->SetMmapLimit(p, szMmap); }
void sqlite3PagerSetFlags(Pager* p, unsigned pgFlags) { pagerOps(p)->SetFlags(p, pgFlags); }
int sqlite3PagerBegin(Pager* p, int exFlag, int subjInMemory) { return pagerOps(p)->Begin(p, exFlag, subjInMemory); }
int sqlite3PagerRollback(Pager* p) { return pagerOps(p)->Rollback(p); }
int sqlite3PagerOpenSavepoint(Pager* p, int nSavepoint) { return pagerOps(p)->OpenSavepoint(p, nSavepoint); }
int sqlite3PagerSavepoint(Pager* p, int op, int iSavepoint) { return pagerOps(p)->Savepoint(p, op, iSavepoint); }
int sqlite3PagerSharedLock(Pager* p) { return pagerOps(p)->SharedLock(p); }
// For a shim this frees nothing: its memory is released by pagerShimDestroy.
int sqlite3PagerClose(Pager* p, sqlite3* db) { return pagerOps(p)->Close(p, db); }
int sqlite3PagerReadFileheader(Pager* p, int n, unsigned char* pDest) { return pagerOps(p)->ReadFileheader(p, n, pDest); }
int sqlite3PagerMovepage(Pager* p, DbPage* pPg, Pgno pgno, int isCommit) {
  return pagerOps(p)->Movepage(p, pPg, pgno, isCommit);
}
// A shim allocates this buffer on first use, so the result can be null when memory runs out.
void* sqlite3PagerTempSpace(Pager* p) { return pagerOps(p)->TempSpace(p); }
DbPage* sqlite3PagerLookup(Pager* p, Pgno pgno) { return pagerOps(p)->Lookup(p, pgno); }
// The same call does different work on each side: a stock pager checkpoints its write-ahead log,
// while a shim collects the chunk store's garbage and reports both frame counts as 0.
int sqlite3PagerCheckpoint(Pager* p, sqlite3* db, int eMode, int* pnLog, int* pnCkpt) {
  return pagerOps(p)->Checkpoint(p, db, eMode, pnLog, pnCkpt);
}
int sqlite3PagerWalSupported(Pager* p) { return pagerOps(p)->WalSupported(p); }
int sqlite3PagerOpenWal(Pager* p, int* pbOpen) { return pagerOps(p)->OpenWal(p, pbOpen); }
int sqlite3PagerCloseWal(Pager* p, sqlite3* db) { return pagerOps(p)->CloseWal(p, db); }

// Outside the table: a shim has no WAL to report, no pages to read directly, no cache to clear.
int sqlite3PagerWalCallback(Pager* p) { return isShim(p) ? 0 : orig_sqlite3PagerWalCallback(p); }
// Zero tells SQLite not to bypass the pager and read the file directly. The shim test has to come
// first, because the stock routine would read a PagerShim as if it were SQLite's Pager structure.
int sqlite3PagerDirectReadOk(Pager* p, Pgno pgno) { return isShim(p) ? 0 : orig_sqlite3PagerDirectReadOk(p, pgno); }
// The shim case returns without doing anything, as there is no result through which to report it.
void sqlite3PagerClearCache(Pager* p) {
  if (!isShim(p)) orig_sqlite3PagerClearCache(p);
}

// No pager exists yet, so there is no tag to dispatch on: this entry point creates stock pagers
// only. Shims are made by pagerShimCreate.
int sqlite3PagerOpen(sqlite3_vfs* pVfs, Pager** ppPager, const char* zFilename, int nExtra, int flags, int vfsFlags,
                     void (*xReinit)(DbPage*)) {
  return orig_sqlite3PagerOpen(pVfs, ppPager, zFilename, nExtra, flags, vfsFlags, xReinit);
}
// The page routines from here on take no pager and so cannot dispatch. They need not: the shim's
// Get and Lookup slots give out null instead of a page, so a DbPage reaching these calls belongs
// to a stock pager. A shim that began to hand out pages would break this.
void sqlite3PagerRef(DbPage* pPg) { orig_sqlite3PagerRef(pPg); }
void sqlite3PagerUnref(DbPage* pPg) { orig_sqlite3PagerUnref(pPg); }
void sqlite3PagerUnrefNotNull(DbPage* pPg) { orig_sqlite3PagerUnrefNotNull(pPg); }
void sqlite3PagerUnrefPageOne(DbPage* pPg) { orig_sqlite3PagerUnrefPageOne(pPg); }
int sqlite3PagerWrite(DbPage* pPg) { return orig_sqlite3PagerWrite(pPg); }
void sqlite3PagerDontWrite(DbPage* pPg) { orig_sqlite3PagerDontWrite(pPg); }
int sqlite3PagerPageRefcount(DbPage* pPg) { return orig_sqlite3PagerPageRefcount(pPg); }
void* sqlite3PagerGetData(DbPage* pPg) { return orig_sqlite3PagerGetData(pPg); }
void* sqlite3PagerGetExtra(DbPage* pPg) { return orig_sqlite3PagerGetExtra(pPg); }
void sqlite3PagerRekey(DbPage* pPg, Pgno iNew, u16 flags) { orig_sqlite3PagerRekey(pPg, iNew, flags); }

}  // extern "C"
