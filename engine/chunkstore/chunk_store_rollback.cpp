/*
 * Takes a store back to its last commit. Staged chunks and file positions are reset first, and
 * only then are the refs rebuilt from the committed root hash, because that rebuild reads a chunk
 * through the same store.
 */
#include <algorithm>

#include "chunkstore/chunk_log_append.h"
#include "chunkstore/chunk_staging.h"
#include "chunkstore/chunk_store_ops.h"
#include "chunkstore/refs_blob.h"
#include "chunkstore/store_load.h"

void csRestoreCommittedRefsState(ChunkStore* store) {
  store->rootHash = store->committedRootHash;
  int rc = SQLITE_OK;
  if (prollyHashIsEmpty(&store->rootHash)) {
    csFreeRefsState(&store->refs);
    rc = csLoadRefsFromRoot(store);  // an empty root only names the default branch
  } else {
    uint8_t* blob = nullptr;
    int32_t length = 0;
    rc = chunkStoreGet(store, &store->rootHash, &blob, &length);
    if (rc == SQLITE_OK) rc = csDeserializeRefs(store, blob, length);
    sqlite3_free(blob);
  }
  // A load that failed halfway must not leave partial refs behind. Neither function returns a
  // code, so refsLoadFailed is how the error is passed on.
  if (rc != SQLITE_OK) csFreeRefsState(&store->refs);
  store->refsLoadFailed = rc != SQLITE_OK;
}

void chunkStoreRollback(ChunkStore* store) {
  if (store->inMemory) {
    store->pending.count = 0;
    csPendHTReset(store);
    store->writeBuffer.used = store->committedBufferLength;
  } else {
    if (store->uncommittedLogChunks > 0) {
      // The drained records stay in the file beyond fileEnd; the next commit overwrites them.
      store->recent.count -= store->uncommittedLogChunks;
      csRecentHTClear(store);
      // Must run before drainStart is zeroed below. With logStart 1000 and drainStart 5000,
      // fileEnd becomes 5000 and logLength 4000.
      store->fileEnd = store->drainStart;
      store->logLength = std::max<int64_t>(store->drainStart - store->logStart, 0);
      store->uncommittedLogChunks = 0;
      store->drainStart = 0;
    }
    csEmptyPending(store);
  }
  csRestoreCommittedRefsState(store);
}
