#include "chunkstore/refresh/chunk_store_refresh.h"

#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/internal/store_reload.h"
#include "chunkstore/refresh/internal/tail_replay.h"
#include "chunkstore/refresh/path_look.h"

namespace {

bool keptInMemory(const ChunkStore* store) { return store->inMemory || store->onPrivateMemdb; }

// A reload asked for outright, else a look at the file at the path, then its grown tail replayed or
// the file reopened. Under the writer lock the file is always reopened: that also cuts off a crashed
// writer's tail.
int catchUpWithFile(ChunkStore* store, int* changed) {
  if (store->forceReload) {
    store->forceReload = false;
    store->moved = false;
    const int rc = chunkStoreReloadFromDisk(store);
    if (rc == SQLITE_OK) *changed = 1;
    return rc;
  }
  if (store->refreshPinned) return SQLITE_OK;
  int detected = 0;
  int replaced = 0;
  int rc = chunkStoreDetectExternalChanges(store, &detected, &replaced);
  if (rc != SQLITE_OK || detected == 0) return rc;
  if (replaced == 0 && store->lockDepth == 0) {
    rc = chunkStoreIncrementalTailRefresh(store);
    if (rc == SQLITE_OK) {
      *changed = 1;
      return SQLITE_OK;
    }
    if (rc != SQLITE_MISMATCH) return rc;
  }
  rc = chunkStoreReloadFromDisk(store);
  if (rc == SQLITE_OK) *changed = 1;
  return rc;
}

}  // namespace

int chunkStoreLockAndRefreshChanged(ChunkStore* store, int* changed) {
  if (changed != nullptr) *changed = 0;
  if (keptInMemory(store)) return SQLITE_OK;
  bool nested = false;
  int rc = chunkStoreEnterWriterLock(store, &nested);
  if (rc != SQLITE_OK || nested) return rc;
  int refreshed = 0;
  rc = chunkStoreNoteMovedUnderLock(store);
  if (rc == SQLITE_OK) rc = catchUpWithFile(store, &refreshed);
  if (rc != SQLITE_OK) {
    chunkStoreUnlock(store);
    return rc;
  }
  if (changed != nullptr) *changed = refreshed;
  return SQLITE_OK;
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

int chunkStoreRefreshIfChanged(ChunkStore* store, int* changed) {
  int ignored = 0;
  int* out = changed != nullptr ? changed : &ignored;
  *out = 0;
  if (keptInMemory(store)) return SQLITE_OK;
  return catchUpWithFile(store, out);
}

int chunkStoreLookForChanges(ChunkStore* store, int* changed) {
  *changed = 0;
  if (keptInMemory(store)) return SQLITE_OK;
  if (store->forceReload) {
    *changed = 1;
    return SQLITE_OK;
  }
  if (store->refreshPinned) return SQLITE_OK;
  return chunkStoreDetectExternalChanges(store, changed, nullptr);
}
