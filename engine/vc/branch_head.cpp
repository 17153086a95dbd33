#include "vc/branch_head.h"

#include "chunkstore/chunk_store_lock.h"
#include "chunkstore/disk_state.h"
#include "chunkstore/refs_local_edits.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

bool keptInFile(const ChunkStore* store) { return !store->inMemory && !store->onPrivateMemdb; }

}  // namespace

int vaskmereLockAndRefreshForRefs(ChunkStore* store) {
  int rc = chunkStoreLockAndRefreshChanged(store, nullptr);
  if (rc != SQLITE_OK || !keptInFile(store)) return rc;
  if (store->moved) {
    rc = SQLITE_READONLY;
  } else if (store->lockDepth == 1) {
    rc = chunkStoreForceRefresh(store);
  }
  if (rc != SQLITE_OK) chunkStoreUnlock(store);
  return rc;
}

int vaskmereLockStoreWaiting(sqlite3* db, ChunkStore* store, int (*lock)(ChunkStore* store)) {
  for (;;) {
    const int rc = lock(store);
    if (rc != SQLITE_BUSY || db == nullptr || sqlite3InvokeBusyHandler(&db->busyHandler) == 0) return rc;
  }
}

int vaskmereRefreshAndConfirmHeadOnStore(ChunkStore* store, const char* branch, const ProllyHash& expected) {
  int rc = vaskmereLockAndRefreshForRefs(store);
  if (rc != SQLITE_OK) return rc;
  ProllyHash tip{};
  int found = 0;
  rc = chunkStoreReadDiskBranchTip(store, branch != nullptr ? branch : kDefaultBranchName, &tip, &found);
  if (rc == SQLITE_OK) {
    const bool confirmed = found ? tip == expected : prollyHashIsEmpty(&expected) != 0;
    if (confirmed) return SQLITE_OK;
    rc = SQLITE_BUSY;
  }
  chunkStoreUnlock(store);
  return rc;
}
