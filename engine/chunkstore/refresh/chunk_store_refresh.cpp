#include "chunkstore/refresh/chunk_store_refresh.h"

#include <utility>
#include <cstdint>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/log/internal/replay.h"
#include "chunkstore/refresh/disk_state.h"
#include "chunkstore/refresh/internal/store_reload.h"
#include "chunkstore/store/chunk_store_ops.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

// Above this many recent chunks an incremental refresh folds them into the sorted index, so lookups
// stay a binary search instead of a growing hash table.
constexpr int32_t kMaxRecentAfterRefresh = 4096;

bool keptInMemory(const ChunkStore* store) { return store->inMemory || store->onPrivateMemdb; }

bool tailRefreshApplies(const ChunkStore* store) {
  return store->pending.count == 0 && store->uncommittedLogChunks == 0 && !store->refsLoadFailed &&
         !store->moved && !store->logDamaged && !store->notAStore && store->file != nullptr &&
         store->logStart >= 1 && store->logLength >= kRootRecordSize && store->rootHash == store->committedRootHash &&
         store->logStart <= INT64_MAX - (store->logLength - kRootRecordSize);
}

// Folds the recent table into the eager index. The merge reads the pending table, which is empty
// here, so the two tables trade places for it. Best effort: out of memory leaves the recent table.
void foldRecentIntoIndex(ChunkStore* store) {
  std::swap(store->pending, store->recent);
  ChunkIndexEntry* merged = nullptr;
  int32_t mergedCount = 0;
  const int rc = chunkStoreMergeIndex(store, &merged, &mergedCount);
  std::swap(store->pending, store->recent);
  if (rc != SQLITE_OK) return;
  // The lazy pages stay valid: the merge covered the eager part only.
  const LazyIndexView lazy = store->index.lazy;
  chunkIndexReplaceEntries(&store->index, merged, mergedCount);
  store->index.lazy = lazy;
  store->recent.count = 0;
  chunkStoreRecentHTClear(store);
}

// Whether the file at the path is another one now and, when it is not, its size: one stat of the path
// where the VFS offers it, else a moved check and a size query.
int lookAtPath(ChunkStore* store, bool* moved, int64_t* size) {
  VaskmerePathLook look{};
  int rc = store->file->pMethods->xFileControl(store->file, VASKMERE_FCNTL_LOOK_AT_PATH, &look);
  if (rc == SQLITE_OK) {
    *moved = look.moved != 0;
    *size = look.size;
    return SQLITE_OK;
  }
  if (rc != SQLITE_NOTFOUND) return rc;
  rc = chunkStoreFileHasMoved(store, moved);
  if (rc != SQLITE_OK || *moved) return rc;
  return chunkStoreFileSize(store, size);
}

}  // namespace

int chunkStoreFileHasMoved(ChunkStore* store, bool* moved) {
  int value = 0;
  const int rc = store->file->pMethods->xFileControl(store->file, SQLITE_FCNTL_HAS_MOVED, &value);
  *moved = rc == SQLITE_OK && value != 0;
  return rc == SQLITE_NOTFOUND ? SQLITE_OK : rc;
}

int chunkStoreDetectExternalChanges(ChunkStore* store, int* changed, int* replaced) {
  *changed = 0;
  if (replaced != nullptr) *replaced = 0;
  if (keptInMemory(store) || store->lockKept) return SQLITE_OK;
  if (store->file == nullptr) {
    if (store->path == nullptr) return SQLITE_OK;
    int exists = 0;
    int rc = store->vfs->xAccess(store->vfs, store->path, SQLITE_ACCESS_EXISTS, &exists);
    if (rc != SQLITE_OK || exists == 0) return rc;
    int64_t size = 0;
    rc = chunkStoreFileSizeByName(store->vfs, store->path, &size);
    if (rc == SQLITE_OK && size > 0) *changed = 1;
    return rc;
  }
  bool movedNow = false;
  int64_t size = 0;
  int rc = lookAtPath(store, &movedNow, &size);
  if (rc != SQLITE_OK) return rc;
  if (movedNow) {
    bool ours = false;
    rc = chunkStoreMovedFileIsOurs(store, &ours);
    if (rc != SQLITE_OK) return rc;
    store->moved = !ours;
    if (ours) {
      *changed = 1;
      if (replaced != nullptr) *replaced = 1;
    }
    return SQLITE_OK;
  }
  store->moved = false;
  // A file that shrank is not another writer's commit: only the lock holder cuts the file back.
  if (size > store->fileEnd) *changed = 1;
  return SQLITE_OK;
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

int chunkStoreRefreshIfChanged(ChunkStore* store, int* changed) {
  int ignored = 0;
  int* out = changed != nullptr ? changed : &ignored;
  *out = 0;
  if (keptInMemory(store)) return SQLITE_OK;
  if (store->forceReload) {
    store->forceReload = false;
    store->moved = false;
    const int rc = chunkStoreReloadFromDisk(store);
    if (rc == SQLITE_OK) *out = 1;
    return rc;
  }
  if (store->refreshPinned) return SQLITE_OK;
  int detected = 0;
  int replaced = 0;
  int rc = chunkStoreDetectExternalChanges(store, &detected, &replaced);
  if (rc != SQLITE_OK || detected == 0) return rc;
  // Under the writer lock the file is always reopened: that also cuts off a crashed writer's tail.
  if (replaced == 0 && store->lockDepth == 0) {
    rc = chunkStoreIncrementalTailRefresh(store);
    if (rc == SQLITE_OK) {
      *out = 1;
      return SQLITE_OK;
    }
    if (rc != SQLITE_MISMATCH) return rc;
  }
  rc = chunkStoreReloadFromDisk(store);
  if (rc == SQLITE_OK) *out = 1;
  return rc;
}

int chunkStoreIncrementalTailRefresh(ChunkStore* store) {
  if (!tailRefreshApplies(store)) return SQLITE_MISMATCH;
  ManifestFields last;
  int rc = chunkStoreReadCommitRecord(store, store->logStart + store->logLength - kRootRecordSize, false, &last);
  if (rc == SQLITE_IOERR_SHORT_READ || rc == SQLITE_CORRUPT) return SQLITE_MISMATCH;
  if (rc != SQLITE_OK) return rc;
  // The last commit this connection knows must still be in place for the tail to continue it.
  if (!(last.rootHash == store->rootHash)) return SQLITE_MISMATCH;
  rc = chunkStoreReplayWalFrom(store, store->fileEnd, 0, 0, true);
  if (rc != SQLITE_OK) return rc;
  store->committedRootHash = store->rootHash;
  if (store->recent.count > kMaxRecentAfterRefresh && store->pending.count == 0) foldRecentIntoIndex(store);
  return SQLITE_OK;
}
