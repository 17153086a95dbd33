#include <algorithm>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/chunk_log_append.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "chunkstore/store/internal/store_load.h"

namespace {

// Drained records left beyond fileEnd read as another writer's commit to every refresh, this
// connection's own next transaction included, which would then refuse to write (SQLITE_BUSY_SNAPSHOT).
// They are cut off while the writer lock still keeps other writers out; without the lock, or when the
// cut fails, they stay and the next commit writes over them.
void cutDrainedRecords(ChunkStore* store) {
  if (store->lockDepth > 0 && store->file != nullptr && !store->readOnly) chunkStoreCutUncommittedTail(store);
}

}  // namespace

void chunkStoreRestoreCommittedRefsState(ChunkStore* store) {
  store->rootHash = store->committedRootHash;
  int rc = SQLITE_OK;
  if (prollyHashIsEmpty(&store->rootHash)) {
    chunkStoreFreeRefsState(&store->refs);
    rc = chunkStoreLoadRefsFromRoot(store);  // an empty root only names the default branch
  } else {
    uint8_t* blob = nullptr;
    int32_t length = 0;
    rc = chunkStoreGet(store, &store->rootHash, &blob, &length);
    if (rc == SQLITE_OK) rc = chunkStoreDeserializeRefs(store, blob, length);
    sqlite3_free(blob);
  }
  if (rc != SQLITE_OK) chunkStoreFreeRefsState(&store->refs);
  store->refsLoadFailed = rc != SQLITE_OK;
}

void chunkStoreRollback(ChunkStore* store) {
  if (store->inMemory) {
    store->pending.count = 0;
    chunkStorePendHTReset(store);
    store->writeBuffer.used = store->committedBufferLength;
  } else {
    if (store->uncommittedLogChunks > 0) {
      store->recent.count -= store->uncommittedLogChunks;
      chunkStoreRecentHTClear(store);
      store->fileEnd = store->drainStart;
      store->logLength = std::max<int64_t>(store->drainStart - store->logStart, 0);
      store->uncommittedLogChunks = 0;
      store->drainStart = 0;
      cutDrainedRecords(store);
    }
    chunkStoreEmptyPending(store);
  }
  chunkStoreRestoreCommittedRefsState(store);
}
