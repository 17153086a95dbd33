#include "chunkstore/lock/chunk_store_lock.h"

#include "chunkstore/refresh/chunk_store_refresh.h"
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

int chunkStoreLockAndRefreshChanged(ChunkStore* store, int* changed) {
  if (changed != nullptr) *changed = 0;
  if (store->inMemory || store->onPrivateMemdb) return SQLITE_OK;
  if (sqlite3_mutex_try(store->mutex) != SQLITE_OK) return SQLITE_BUSY;
  if (store->lockDepth >= 1) {
    ++store->lockDepth;
    return SQLITE_OK;
  }
  if (store->path == nullptr) {
    sqlite3_mutex_leave(store->mutex);
    return SQLITE_ERROR;
  }
  int rc = chunkStoreTakeLockFile(store);
  if (rc != SQLITE_OK) {
    sqlite3_mutex_leave(store->mutex);
    return rc;
  }
  store->lockDepth = 1;
  int refreshed = 0;
  rc = chunkStoreNoteMovedUnderLock(store);
  if (rc == SQLITE_OK) rc = chunkStoreRefreshIfChanged(store, &refreshed);
  if (rc != SQLITE_OK) {
    store->lockDepth = 0;
    chunkStoreReleaseLockFile(store);
    sqlite3_mutex_leave(store->mutex);
    return rc;
  }
  if (changed != nullptr) *changed = refreshed;
  return SQLITE_OK;
}

void chunkStoreUnlock(ChunkStore* store) {
  if (store->lockDepth <= 0) return;
  if (--store->lockDepth == 0) chunkStoreReleaseLockFile(store);
  sqlite3_mutex_leave(store->mutex);
}

int chunkStoreKeepLock(ChunkStore* store, int* changed) {
  if (changed != nullptr) *changed = 0;
  if (store->lockKept) return SQLITE_OK;
  const int rc = chunkStoreLockAndRefreshChanged(store, changed);
  if (rc != SQLITE_OK) return rc;
  // A file at the path that is not this store's is looked at again by every transaction.
  if (!store->inMemory && !store->onPrivateMemdb && !store->moved) store->lockKept = true;
  chunkStoreUnlock(store);
  return SQLITE_OK;
}

void chunkStoreReleaseKeptLock(ChunkStore* store) {
  if (!store->lockKept) return;
  store->lockKept = false;
  if (store->lockDepth == 0) chunkStoreReleaseLockFile(store);
}

int chunkStoreNoteMovedUnderLock(ChunkStore* store) {
  if (store->inMemory || store->onPrivateMemdb || store->file == nullptr) return SQLITE_OK;
  bool movedNow = false;
  int rc = chunkStoreFileHasMoved(store, &movedNow);
  if (rc != SQLITE_OK) return rc;
  if (!movedNow) {
    store->moved = false;
    return SQLITE_OK;
  }
  bool ours = false;
  rc = chunkStoreMovedFileIsOurs(store, &ours);
  if (rc != SQLITE_OK) return rc;
  if (!ours) store->moved = true;
  return SQLITE_OK;
}
