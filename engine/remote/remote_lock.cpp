#include "remote/remote_lock.h"

#include "btree/branch_reload.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/disk_state.h"
#include "chunkstore/refs/refs_local_edits.h"

int remoteLockStoreForWrite(ChunkStore* store, sqlite3* db) {
  int rc = btreeLockStoreWaiting(db, store, nullptr);
  if (rc != SQLITE_OK) return rc;
  // A store in memory has nothing to reload; nor has a file not written yet (a file that appeared
  // since was taken in by the refresh above).
  if (store->lockFile == nullptr) return SQLITE_OK;
  if (store->moved) {
    rc = SQLITE_READONLY;
  } else if (store->file != nullptr && store->lockDepth == 1 &&
             (store->uncommittedLogChunks > 0 || !chunkStoreDiskStateMatchesMemory(store))) {
    const bool pinned = store->refreshPinned;
    store->refreshPinned = false;
    rc = chunkStoreReloadFromDiskPreservingLocalRefs(store);
    store->refreshPinned = pinned;
  }
  if (rc != SQLITE_OK) chunkStoreUnlock(store);
  return rc;
}
