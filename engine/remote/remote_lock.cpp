#include "remote/remote_lock.h"

#include "chunkstore/chunk_store_lock.h"
#include "chunkstore/disk_state.h"
#include "chunkstore/refs_local_edits.h"

int remoteLockStoreForWrite(ChunkStore* store) {
  int rc = chunkStoreLockAndRefreshChanged(store, nullptr);
  if (rc != SQLITE_OK) return rc;
  if (store->lockFile == nullptr) return SQLITE_OK;
  if (store->moved) {
    rc = SQLITE_READONLY;
  } else if (store->lockDepth == 1 && (store->uncommittedLogChunks > 0 || !csDiskStateMatchesMemory(store))) {
    const bool pinned = store->refreshPinned;
    store->refreshPinned = false;
    rc = csReloadFromDiskPreservingLocalRefs(store);
    store->refreshPinned = pinned;
  }
  if (rc != SQLITE_OK) chunkStoreUnlock(store);
  return rc;
}
