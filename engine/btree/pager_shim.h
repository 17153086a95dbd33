// The pager of a versioned database. A versioned database has no pages, but SQLite still asks
// its pager for journal and locking modes, the data version, the file for file controls, and
// checkpoints. The shim answers each call with a fixed or harmless value, keeps the modes and
// the data version SQLite expects to read back, and refuses page requests with an error.
#pragma once

#include "btree/pager_ops.h"

struct PagerShim {
  u32 tag;  // kPagerShimTag
  const PagerOps* pOps;  // &shimPagerOps
  sqlite3_file* pFile;  // the file given at creation, or the shared dummy file
  struct ProllyStore* pStore;  // the owning store, whose file File returns; may be absent
  char* zFilename;  // empty for an in-memory database
  char* zJournal;  // always empty
  u8 lockingMode;  // PAGER_LOCKINGMODE_NORMAL until set
  u8 journalMode;  // WAL for a file, MEMORY in memory, until set
  u32 dataVersion;  // starts at 1, one more for every commit
  sqlite3_vfs* pVfs;
  sqlite3_backup* pBackup;  // always NULL: no backup attaches to a shim
  u8* pTempSpace;  // allocated on first request
  struct PagerShim* pNextOpen;  // the process's open versioned files, for garbage collection
};

// NULL when an allocation fails (nothing is left allocated). A NULL file selects the dummy file.
PagerShim* pagerShimCreate(sqlite3_vfs* pVfs, const char* zFilename, sqlite3_file* pFile);
void pagerShimDestroy(PagerShim* pShim);
