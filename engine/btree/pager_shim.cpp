/*
 * Answers SQLite's pager calls for a versioned database from a small PagerShim record, with no
 * page cache behind it. pagerShimCreate fills in the record, and pagerOps then reaches
 * shimPagerOps through its tag. Journal mode, locking mode and data version live in the record,
 * many other slots just report success or a fixed value, and page requests are refused. A
 * checkpoint is passed on to the garbage collector of the attached store. Shims for files are also
 * listed in the registry of open stores from creation until pagerShimDestroy, so that collections
 * can find their sessions.
 */
#include "btree/pager_shim.h"

#include "btree/layer_hooks.h"
#include "btree/open_sessions.h"
#include "btree/prolly_btree.h"

#include <cstring>

namespace {

// The largest page size SQLite knows: callers of TempSpace may fill that much.
constexpr int kTempSpaceSize = SQLITE_MAX_PAGE_SIZE;
constexpr int kDummySectorSize = 4096;

// The file handed out when a shim has no file of its own: it reads as too short and answers no
// file control, so nothing reads pages of a versioned database through it.
int dummyClose(sqlite3_file*) { return SQLITE_OK; }
int dummyRead(sqlite3_file*, void*, int, sqlite3_int64) { return SQLITE_IOERR_SHORT_READ; }
// Written bytes are dropped although success is reported; the size stays 0 and later reads still
// come up short.
int dummyWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_OK; }
int dummyTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_OK; }
int dummySync(sqlite3_file*, int) { return SQLITE_OK; }
int dummyFileSize(sqlite3_file*, sqlite3_int64* pSize) {
  *pSize = 0;
  return SQLITE_OK;
}
int dummyLock(sqlite3_file*, int) { return SQLITE_OK; }
int dummyUnlock(sqlite3_file*, int) { return SQLITE_OK; }
int dummyCheckLock(sqlite3_file*, int* pResOut) {
  *pResOut = 0;
  return SQLITE_OK;
}
int dummyFileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int dummySectorSize(sqlite3_file*) { return kDummySectorSize; }
int dummyDevChar(sqlite3_file*) { return 0; }

// Filled by position in SQLite's order. With version 1, SQLite does not call the methods after
// xDeviceCharacteristics, which is why the rest can be null.
const sqlite3_io_methods dummyIoMethods = {
    1,
    dummyClose,
    dummyRead,
    dummyWrite,
    dummyTruncate,
    dummySync,
    dummyFileSize,
    dummyLock,
    dummyUnlock,
    dummyCheckLock,
    dummyFileControl,
    dummySectorSize,
    dummyDevChar,
    nullptr,  // xShmMap: version 1 has no shared memory or memory mapping
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// One object is shared by the shims that need it; the dummy methods keep no state in it.
sqlite3_file dummyFileObj;

// The static object starts with null pMethods, which SQLite takes to mean a file that is not open,
// so the methods are set before it is handed out.
sqlite3_file* dummyFile() {
  dummyFileObj.pMethods = &dummyIoMethods;
  return &dummyFileObj;
}

// An unchecked cast, valid only because these slots are reached through a table that pagerOps
// picks after seeing the shim tag.
PagerShim* shim(Pager* pPager) { return reinterpret_cast<PagerShim*>(pPager); }
const PagerShim* shim(const Pager* pPager) { return reinterpret_cast<const PagerShim*>(pPager); }

// Needs a non-null zFilename, which pagerShimCreate ensures before its first call here.
bool inMemory(const PagerShim* s) { return s->zFilename[0] == '\0' || std::strcmp(s->zFilename, ":memory:") == 0; }

// The count includes the terminator: ":memory:" has 8 characters and takes 9 bytes. The caller
// owns the copy and frees it with sqlite3_free; null means the allocation failed.
char* copyOf(const char* z) {
  const size_t n = std::strlen(z) + 1;
  auto* copy = static_cast<char*>(sqlite3_malloc64(n));
  if (copy != nullptr) std::memcpy(copy, z, n);
  return copy;
}

int ok(Pager*) { return SQLITE_OK; }
int zero(Pager*) { return 0; }

// Until a store is attached, the file given at creation is returned. Afterwards the chunk store's
// file takes over, with the dummy standing in when it has none.
sqlite3_file* shimPagerFile(Pager* p) {
  const PagerShim* s = shim(p);
  if (s->pStore == nullptr) return s->pFile;
  sqlite3_file* file = s->pStore->chunkStore.file;
  return file != nullptr ? file : dummyFile();
}
// Like a stock in-memory pager, an in-memory shim has no file name to show.
const char* shimPagerFilename(const Pager* p, int) { return inMemory(shim(p)) ? "" : shim(p)->zFilename; }
const char* shimPagerJournalname(Pager* p) { return shim(p)->zJournal; }
int shimPagerGetJournalMode(Pager* p) { return shim(p)->journalMode; }
int shimPagerOkToChangeJournalMode(Pager*) { return 1; }
// An eMode of -1 is SQLite's way of asking without changing. Any other value is just recorded,
// with no journal behind it.
int shimPagerSetJournalMode(Pager* p, int eMode) {
  if (eMode != -1) shim(p)->journalMode = static_cast<u8>(eMode);
  return shim(p)->journalMode;
}
u8 shimPagerIsreadonly(Pager*) { return 0; }
u32 shimPagerDataVersion(Pager* p) { return shim(p)->dataVersion; }
void shimPagerShrink(Pager*) {}
void shimPagerCacheStat(Pager*, int, int, u64* pnVal) { *pnVal = 0; }
int shimPagerIsMemdb(Pager* p) { return inMemory(shim(p)) ? 1 : 0; }
int shimPagerLockingMode(Pager* p, int eMode) {
  if (eMode != -1) shim(p)->lockingMode = static_cast<u8>(eMode);
  return shim(p)->lockingMode;
}
sqlite3_vfs* shimPagerVfs(Pager* p) { return shim(p)->pVfs; }
// In SQLite, -1 means that the journal size has no limit.
i64 shimPagerJournalSizeLimit(Pager*, i64) { return -1; }
sqlite3_backup** shimPagerBackupPtr(Pager* p) { return &shim(p)->pBackup; }

// A versioned database has no pages: asking for one is an error, never a NULL page with
// SQLITE_OK (callers would dereference it).
int shimPagerGet(Pager*, Pgno pgno, DbPage** ppPage, int) {
  *ppPage = nullptr;
  sqlite3_log(SQLITE_MISUSE, "vaskmere: page %u requested from a database that has no pages", pgno);
  return SQLITE_MISUSE;
}

void shimPagerPagecount(Pager*, int* pnPage) { *pnPage = 0; }
int shimPagerSync(Pager*, const char*) { return SQLITE_OK; }
void shimPagerTruncateImage(Pager*, Pgno) {}
sqlite3_file* shimPagerJrnlFile(Pager*) { return nullptr; }
int shimPagerCommitPhaseOne(Pager*, const char*, int) { return SQLITE_OK; }
// Raising the counter is how a commit shows up in shimPagerDataVersion: a new shim reports 1, and
// 2 after its first commit.
int shimPagerCommitPhaseTwo(Pager* p) {
  ++shim(p)->dataVersion;
  return SQLITE_OK;
}
void shimPagerSetBusyHandler(Pager*, int (*)(void*), void*) {}
int shimPagerSetPagesize(Pager*, u32*, int) { return SQLITE_OK; }
// The largest 32-bit page number, so in effect no limit; the requested maximum is ignored.
Pgno shimPagerMaxPageCount(Pager*, Pgno) { return 0xFFFFFFFF; }
void shimPagerSetCachesize(Pager*, int) {}
int shimPagerSetSpillsize(Pager*, int) { return 0; }
void shimPagerSetMmapLimit(Pager*, sqlite3_int64) {}
void shimPagerSetFlags(Pager*, unsigned) {}
int shimPagerBegin(Pager*, int, int) { return SQLITE_OK; }
int shimPagerOpenSavepoint(Pager*, int) { return SQLITE_OK; }
int shimPagerSavepoint(Pager*, int, int) { return SQLITE_OK; }
int shimPagerClose(Pager*, sqlite3*) { return SQLITE_OK; }
// n must not be negative, since the cast to size_t would turn it into a huge length.
int shimPagerReadFileheader(Pager*, int n, unsigned char* pDest) {
  std::memset(pDest, 0, static_cast<size_t>(n));
  return SQLITE_OK;
}
int shimPagerMovepage(Pager*, DbPage*, Pgno, int) { return SQLITE_OK; }
// Allocated once and kept until pagerShimDestroy frees it, so callers must not free it. After a
// failed allocation the pointer stays null and the next call tries again.
void* shimPagerTempSpace(Pager* p) {
  PagerShim* s = shim(p);
  if (s->pTempSpace == nullptr) s->pTempSpace = static_cast<u8*>(sqlite3_malloc(kTempSpaceSize));
  return s->pTempSpace;
}
DbPage* shimPagerLookup(Pager*, Pgno) { return nullptr; }

// The flag is loaded atomically because sqlite3_interrupt may set it from another thread.
bool interrupted(sqlite3* db) { return db != nullptr && AtomicLoad(&db->u1.isInterrupted) != 0; }

// A checkpoint of a versioned database collects the chunk store's garbage (btree/layer_hooks.h); a
// shim without a store has nothing to collect.
int shimPagerCheckpoint(Pager* p, sqlite3* db, int, int* pnLog, int* pnCkpt) {
  // The counts are cleared before the early returns, so they are defined on every path, an
  // interrupt included.
  if (pnLog != nullptr) *pnLog = 0;
  if (pnCkpt != nullptr) *pnCkpt = 0;
  if (interrupted(db)) return SQLITE_INTERRUPT;
  ProllyStore* store = shim(p)->pStore;
  if (store == nullptr) return SQLITE_OK;
  return vaskmereCheckpointCollect(db, &store->chunkStore);
}

int shimPagerWalSupported(Pager* p) { return inMemory(shim(p)) ? 0 : 1; }
// A file shim is put into WAL mode and reports 1. An in-memory shim keeps its mode, which starts
// as MEMORY and then gives 0. No log is opened in either case.
int shimPagerOpenWal(Pager* p, int* pbOpen) {
  PagerShim* s = shim(p);
  if (!inMemory(s)) s->journalMode = PAGER_JOURNALMODE_WAL;
  if (pbOpen != nullptr) *pbOpen = s->journalMode == PAGER_JOURNALMODE_WAL ? 1 : 0;
  return SQLITE_OK;
}
int shimPagerCloseWal(Pager*, sqlite3*) { return SQLITE_OK; }

}  // namespace

// Position decides the slot here too. The shared ok and zero fit only slots whose sole argument is
// the pager; the others need a function of their own type, even when it does nothing.
const PagerOps shimPagerOps = {
    shimPagerFile,
    shimPagerFilename,
    shimPagerJournalname,
    shimPagerGetJournalMode,
    shimPagerOkToChangeJournalMode,
    shimPagerSetJournalMode,
    ok,  // ExclusiveLock
    shimPagerIsreadonly,
    shimPagerDataVersion,
    shimPagerShrink,
    ok,  // Flush
    shimPagerCacheStat,
    shimPagerIsMemdb,
    shimPagerLockingMode,
    shimPagerVfs,
    shimPagerJournalSizeLimit,
    shimPagerBackupPtr,
    shimPagerGet,
    shimPagerPagecount,
    shimPagerSync,
    shimPagerTruncateImage,
    zero,  // MemUsed
    shimPagerJrnlFile,
    shimPagerCommitPhaseOne,
    shimPagerCommitPhaseTwo,
    shimPagerSetBusyHandler,
    shimPagerSetPagesize,
    shimPagerMaxPageCount,
    shimPagerSetCachesize,
    shimPagerSetSpillsize,
    shimPagerSetMmapLimit,
    shimPagerSetFlags,
    shimPagerBegin,
    ok,  // Rollback
    shimPagerOpenSavepoint,
    shimPagerSavepoint,
    ok,  // SharedLock
    shimPagerClose,
    shimPagerReadFileheader,
    shimPagerMovepage,
    shimPagerTempSpace,
    shimPagerLookup,
    shimPagerCheckpoint,
    shimPagerWalSupported,
    shimPagerOpenWal,
    shimPagerCloseWal,
};

// Returns null when memory runs out. Zeroed memory leaves pStore and pTempSpace null, the state
// the slots treat as no store and no buffer yet. The names are copied, whereas pFile and pVfs are
// kept as plain pointers.
PagerShim* pagerShimCreate(sqlite3_vfs* pVfs, const char* zFilename, sqlite3_file* pFile) {
  auto* s = static_cast<PagerShim*>(sqlite3MallocZero(sizeof(PagerShim)));
  if (s == nullptr) return nullptr;
  s->zFilename = copyOf(zFilename != nullptr ? zFilename : "");
  s->zJournal = copyOf("");
  // Destroying a half-built shim works because sqlite3_free accepts null and unregistering ignores
  // a shim that is not on the list.
  if (s->zFilename == nullptr || s->zJournal == nullptr) {
    pagerShimDestroy(s);
    return nullptr;
  }
  s->tag = kPagerShimTag;
  s->pOps = &shimPagerOps;
  s->pFile = pFile != nullptr ? pFile : dummyFile();
  s->lockingMode = PAGER_LOCKINGMODE_NORMAL;
  s->journalMode = inMemory(s) ? PAGER_JOURNALMODE_MEMORY : PAGER_JOURNALMODE_WAL;
  s->dataVersion = 1;
  s->pVfs = pVfs;
  // Registration comes last, since a collection on another thread can see the shim from this
  // point. Its pStore is still null then, and gcSeedOpenSessions skips such entries.
  if (!inMemory(s)) gcRegisterOpenStore(s);
  return s;
}

// The shim leaves the registry before anything is freed; otherwise a collection walking the list
// could follow a dangling pointer. An in-memory shim was never listed, so that search finds
// nothing. Neither pFile nor pStore is closed or freed here.
void pagerShimDestroy(PagerShim* s) {
  if (s == nullptr) return;
  gcUnregisterOpenStore(s);
  sqlite3_free(s->zFilename);
  sqlite3_free(s->zJournal);
  sqlite3_free(s->pTempSpace);
  sqlite3_free(s);
}
