/*
 * Takes the store's writer lock, refreshes the store and compares a branch's tip on disk with an
 * expected hash, leaving one lock level held on success.
 */
#include "vc/branch_head.h"

#include "btree/branch_reload.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/disk_state.h"
#include "chunkstore/refs/refs_local_edits.h"
#include "sqlite3.h"

namespace {

bool keptInFile(const ChunkStore* store) { return !store->inMemory && !store->onPrivateMemdb; }

}  // namespace

int vaskmereLockAndRefreshForRefs(ChunkStore* store, sqlite3* db) {
  int rc = btreeLockStoreWaiting(db, store, nullptr);
  // A store not kept in a file skips the moved check and the reload, but still returns with the
  // lock held.
  if (rc != SQLITE_OK || !keptInFile(store)) return rc;
  if (store->moved) {
    rc = SQLITE_READONLY;
  } else if (store->lockDepth == 1) {
    // Only depth 1 reloads; a nested call at depth 2 goes on with the refs as the outer holder has
    // them.
    rc = chunkStoreForceRefresh(store);
  }
  if (rc != SQLITE_OK) chunkStoreUnlock(store);
  return rc;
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
