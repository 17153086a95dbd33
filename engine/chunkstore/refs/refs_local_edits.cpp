#include "chunkstore/refs/refs_local_edits.h"

#include <utility>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refresh/disk_state.h"
#include "chunkstore/refresh/internal/store_reload.h"
#include "chunkstore/refs/internal/refs_entries.h"
#include "chunkstore/refs/internal/refs_merge.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

constexpr const char* kDefaultBranchName = "main";

bool hasLocalRefsEdits(const ChunkStore* store) {
  return store->pending.count > 0 && !(store->rootHash == store->committedRootHash);
}

void putSavedBack(ChunkStore* store, RefsState* saved, const ProllyHash& ours) {
  chunkStoreFreeRefsState(&store->refs);
  store->refs = std::exchange(*saved, RefsState{});
  store->rootHash = ours;
}

// The refs of the base commit. An empty base is a store that had no refs blob yet: an empty model,
// whose default branch is "main" as at open.
int loadBaseRefs(ChunkStore* store, const ProllyHash& base, RefsState* refs) {
  *refs = RefsState{};
  if (prollyHashIsEmpty(&base)) return chunkStoreRefsCopyString(kDefaultBranchName, &refs->defaultBranch);
  uint8_t* blob;
  int32_t length;
  int rc = chunkStoreGet(store, &base, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  rc = chunkStoreDeserializeRefsIntoTemp(refs, blob, length);
  sqlite3_free(blob);
  return rc;
}

// Merges saved over the store's reloaded model and stores the result as the new root.
int mergeOverDisk(ChunkStore* store, const RefsState* saved, const ProllyHash& base) {
  RefsState baseRefs;
  int rc = loadBaseRefs(store, base, &baseRefs);
  if (rc == SQLITE_OK) rc = chunkStoreMergeSavedRefsOntoDisk(store, saved, &baseRefs);
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefs(store);
  chunkStoreFreeRefsState(&baseRefs);
  return rc;
}

}  // namespace

void chunkStoreDetachSavedRefsState(ChunkStore* store, RefsState* saved) {
  *saved = std::exchange(store->refs, RefsState{});
}

void chunkStoreFreeSavedRefsState(RefsState* saved) { chunkStoreFreeRefsState(saved); }

int chunkStoreReadDiskRefsHash(ChunkStore* store, ProllyHash* rootHash) {
  int64_t size = 0;
  if (store->file == nullptr || chunkStoreFileSize(store, &size) != SQLITE_OK || size < kRootRecordSize) return 0;
  ManifestFields last;
  if (chunkStoreReadCommitRecord(store, size - kRootRecordSize, true, &last) != SQLITE_OK) return 0;
  *rootHash = last.rootHash;
  return 1;
}

int chunkStoreRestoreOrMergeLocalRefs(ChunkStore* store, RefsState* saved, const ProllyHash* ours,
                                      const ProllyHash* base) {
  ProllyHash diskRoot{};
  const bool diskRootRead = chunkStoreReadDiskRefsHash(store, &diskRoot) == 1;
  if ((!diskRootRead || diskRoot == *base) && store->committedRootHash == *base) {
    putSavedBack(store, saved, *ours);  // nobody else committed
    return SQLITE_OK;
  }
  const int rc = mergeOverDisk(store, saved, *base);
  if (rc == SQLITE_OK) {
    chunkStoreFreeSavedRefsState(saved);
    return SQLITE_OK;
  }
  putSavedBack(store, saved, *ours);
  store->committedRootHash = *base;
  // The file state is the disk's now, but the refs are ours over the old base: the next refresh must
  // reload, or a retry would merge over no refs at all and a rollback would bring back the base's refs
  // for the next commit to write over the other connection's.
  store->forceReload = true;
  return rc == SQLITE_NOMEM ? SQLITE_NOMEM : SQLITE_BUSY_SNAPSHOT;
}

int chunkStoreReloadFromDiskPreservingLocalRefs(ChunkStore* store) {
  if (store->uncommittedLogChunks > 0) return SQLITE_BUSY_SNAPSHOT;
  if (!hasLocalRefsEdits(store)) return chunkStoreReloadFromDisk(store);
  const ProllyHash ours = store->rootHash;
  const ProllyHash base = store->committedRootHash;
  RefsState saved;
  chunkStoreDetachSavedRefsState(store, &saved);
  const int rc = chunkStoreReloadFromDisk(store);
  if (rc != SQLITE_OK) {
    putSavedBack(store, &saved, ours);
    return rc;
  }
  return chunkStoreRestoreOrMergeLocalRefs(store, &saved, &ours, &base);
}

int chunkStoreLockAndRefreshKeepingLocalRefs(ChunkStore* store) {
  if (!hasLocalRefsEdits(store)) return chunkStoreLockAndRefreshChanged(store, nullptr);
  const ProllyHash ours = store->rootHash;
  const ProllyHash base = store->committedRootHash;
  RefsState saved;
  chunkStoreDetachSavedRefsState(store, &saved);
  int rc = chunkStoreLockAndRefreshChanged(store, nullptr);
  if (rc != SQLITE_OK) {
    putSavedBack(store, &saved, ours);
    return rc;
  }
  rc = chunkStoreRestoreOrMergeLocalRefs(store, &saved, &ours, &base);
  if (rc != SQLITE_OK) chunkStoreUnlock(store);
  return rc;
}

int chunkStoreForceRefresh(ChunkStore* store) {
  if (store->inMemory || store->onPrivateMemdb) return SQLITE_OK;
  if (store->moved) return SQLITE_READONLY;
  if (store->lockDepth != 1) return SQLITE_OK;
  if (store->uncommittedLogChunks == 0 && chunkStoreDiskStateMatchesMemory(store)) return SQLITE_OK;
  const bool pinned = std::exchange(store->refreshPinned, false);
  const int rc = chunkStoreReloadFromDiskPreservingLocalRefs(store);
  store->refreshPinned = pinned;
  return rc;
}
