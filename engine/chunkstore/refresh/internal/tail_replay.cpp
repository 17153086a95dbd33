#include "chunkstore/refresh/internal/tail_replay.h"

#include <cstdint>
#include <utility>

#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/log/internal/replay.h"
#include "chunkstore/refresh/disk_state.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

// Above this many recent chunks an incremental refresh folds them into the sorted index, so lookups
// stay a binary search instead of a growing hash table.
constexpr int32_t kMaxRecentAfterRefresh = 4096;

bool tailRefreshApplies(const ChunkStore* store) {
  return chunkStoreHoldsNothingUncommitted(store) && !store->refsLoadFailed && !store->moved && !store->logDamaged &&
         !store->notAStore && store->file != nullptr && store->logStart >= 1 && store->logLength >= kRootRecordSize &&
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

}  // namespace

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
