// Snapshots of the refs model: a multi-step edit of refs takes one first and gives it back when any
// step fails, so the model and both root hashes return to the moment before the edit.
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/refs/refs_operations.h"

int chunkStoreSnapshotRefs(ChunkStore* store, ChunkStoreRefsSnapshot* snapshot) {
  *snapshot = ChunkStoreRefsSnapshot{};
  uint8_t* blob;
  int32_t length;
  int rc = chunkStoreSerializeRefsBlob(&store->refs, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  const ProllyHash rootHash = store->rootHash;
  const ProllyHash committedRootHash = store->committedRootHash;
  snapshot->rootHash = rootHash;
  snapshot->committedRootHash = committedRootHash;
  snapshot->refs = store->refs;
  store->refs = RefsState{};
  // Decoding the blob gives the store a deep copy of what the snapshot now owns.
  rc = chunkStoreReplaceRefsStateFromBlob(store, blob, length, false);
  sqlite3_free(blob);
  if (rc != SQLITE_OK) {
    store->refs = snapshot->refs;
    *snapshot = ChunkStoreRefsSnapshot{};
  }
  store->rootHash = rootHash;
  store->committedRootHash = committedRootHash;
  store->refsLoadFailed = false;
  return rc;
}

void chunkStoreRestoreRefsSnapshot(ChunkStore* store, ChunkStoreRefsSnapshot* snapshot) {
  chunkStoreFreeRefsState(&store->refs);
  store->refs = snapshot->refs;
  store->rootHash = snapshot->rootHash;
  store->committedRootHash = snapshot->committedRootHash;
  store->refsLoadFailed = false;
  *snapshot = ChunkStoreRefsSnapshot{};
}

void chunkStoreDiscardRefsSnapshot(ChunkStore*, ChunkStoreRefsSnapshot* snapshot) {
  chunkStoreFreeRefsState(&snapshot->refs);
  *snapshot = ChunkStoreRefsSnapshot{};
}
