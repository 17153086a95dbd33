/*
 * Ties the store's recursive mutex to the lock file so that nested calls share one file lock. A
 * successful enter holds the mutex once more and adds one to lockDepth, chunkStoreUnlock undoes
 * both, and the lock file is touched at the outermost level alone.
 */
#include "chunkstore/lock/chunk_store_lock.h"

#include "chunkstore/store/chunk_store_ops.h"

int chunkStoreTakeLockFile(ChunkStore* store) {
  if (store->lockFile != nullptr) return chunkStoreFileRelock(store->lockFile);
  return chunkStoreFileLock(store->vfs, store->path, &store->lockFile, &store->lockFileName);
}

void chunkStoreReleaseLockFile(ChunkStore* store) {
  if (store->lockFile != nullptr && !store->lockKept) {
    store->lockFile->pMethods->xUnlock(store->lockFile, SQLITE_LOCK_NONE);
  }
}

int chunkStoreEnterWriterLock(ChunkStore* store, bool* nested) {
  *nested = false;
  if (sqlite3_mutex_try(store->mutex) != SQLITE_OK) return SQLITE_BUSY;
  if (store->lockDepth >= 1) {
    // The mutex stays entered for this level too, so a nested enter needs its own
    // chunkStoreUnlock.
    ++store->lockDepth;
    *nested = true;
    return SQLITE_OK;
  }
  if (store->path == nullptr) {
    sqlite3_mutex_leave(store->mutex);
    return SQLITE_ERROR;
  }
  const int rc = chunkStoreTakeLockFile(store);
  if (rc != SQLITE_OK) {
    sqlite3_mutex_leave(store->mutex);
    return rc;
  }
  store->lockDepth = 1;
  return SQLITE_OK;
}

void chunkStoreUnlock(ChunkStore* store) {
  if (store->lockDepth <= 0) return;
  if (--store->lockDepth == 0) chunkStoreReleaseLockFile(store);
  sqlite3_mutex_leave(store->mutex);
}

void chunkStoreReleaseKeptLock(ChunkStore* store) {
  if (!store->lockKept) return;
  // Cleared first, since chunkStoreReleaseLockFile does nothing while lockKept is set.
  store->lockKept = false;
  if (store->lockDepth == 0) chunkStoreReleaseLockFile(store);
}
