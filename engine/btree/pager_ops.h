// Pagers as SQLite holds them, and the operation table behind them.
//
// SQLite reaches a database's pager through its btree and directly (journal-mode and locking
// pragmas, checkpoints, file controls, data-version checks, VACUUM, backup, statistics). A stock
// file has SQLite's own pager (functions renamed `orig_sqlite3Pager…`, table `origPagerOps`); a
// versioned database has a `PagerShim` (pager_shim.h), which starts with a tag no stock pager
// starts with. The stock names `sqlite3Pager…` dispatch on that tag (pager_dispatch.cpp).
#pragma once

#include <cstring>

#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

// Slots in this order; arguments as SQLite's pager functions of the same name.
struct PagerOps {
  sqlite3_file* (*File)(Pager*);
  const char* (*Filename)(const Pager*, int nullIfMemDb);
  const char* (*Journalname)(Pager*);
  int (*GetJournalMode)(Pager*);
  int (*OkToChangeJournalMode)(Pager*);
  int (*SetJournalMode)(Pager*, int eMode);
  int (*ExclusiveLock)(Pager*);
  u8 (*Isreadonly)(Pager*);
  u32 (*DataVersion)(Pager*);
  void (*Shrink)(Pager*);
  int (*Flush)(Pager*);
  void (*CacheStat)(Pager*, int eStat, int reset, u64* pnVal);
  int (*IsMemdb)(Pager*);
  int (*LockingMode)(Pager*, int eMode);
  sqlite3_vfs* (*Vfs)(Pager*);
  i64 (*JournalSizeLimit)(Pager*, i64 iLimit);
  sqlite3_backup** (*BackupPtr)(Pager*);
  int (*Get)(Pager*, Pgno pgno, DbPage** ppPage, int flags);
  void (*Pagecount)(Pager*, int* pnPage);
  int (*Sync)(Pager*, const char* zSuper);
  void (*TruncateImage)(Pager*, Pgno nPage);
  int (*MemUsed)(Pager*);
  sqlite3_file* (*JrnlFile)(Pager*);
  int (*CommitPhaseOne)(Pager*, const char* zSuper, int noSync);
  int (*CommitPhaseTwo)(Pager*);
  void (*SetBusyHandler)(Pager*, int (*xBusyHandler)(void*), void* pBusyHandlerArg);
  int (*SetPagesize)(Pager*, u32* pPageSize, int nReserve);
  Pgno (*MaxPageCount)(Pager*, Pgno mxPage);
  void (*SetCachesize)(Pager*, int mxPage);
  int (*SetSpillsize)(Pager*, int mxPage);
  void (*SetMmapLimit)(Pager*, sqlite3_int64 szMmap);
  void (*SetFlags)(Pager*, unsigned pgFlags);
  int (*Begin)(Pager*, int exFlag, int subjInMemory);
  int (*Rollback)(Pager*);
  int (*OpenSavepoint)(Pager*, int nSavepoint);
  int (*Savepoint)(Pager*, int op, int iSavepoint);
  int (*SharedLock)(Pager*);
  int (*Close)(Pager*, sqlite3* db);
  int (*ReadFileheader)(Pager*, int n, unsigned char* pDest);
  int (*Movepage)(Pager*, DbPage* pPg, Pgno pgno, int isCommit);
  void* (*TempSpace)(Pager*);
  DbPage* (*Lookup)(Pager*, Pgno pgno);
  int (*Checkpoint)(Pager*, sqlite3* db, int eMode, int* pnLog, int* pnCkpt);
  int (*WalSupported)(Pager*);
  int (*OpenWal)(Pager*, int* pbOpen);
  int (*CloseWal)(Pager*, sqlite3* db);
};
static_assert(sizeof(PagerOps) == 46 * sizeof(void*), "PagerOps has 46 slots");

// The first four bytes of every PagerShim; in memory on a little-endian machine "1MSP".
constexpr u32 kPagerShimTag = 0x50534D31;

extern const PagerOps origPagerOps;
extern const PagerOps shimPagerOps;

// A PagerShim starts with its tag and its table; a stock Pager never starts with the tag.
struct PagerHead {
  u32 tag;
  const PagerOps* pOps;
};

inline const PagerOps* pagerOps(const Pager* pPager) {
  u32 tag;
  std::memcpy(&tag, pPager, sizeof tag);
  return tag == kPagerShimTag ? reinterpret_cast<const PagerHead*>(pPager)->pOps : &origPagerOps;
}
