// The refs model as a whole and the refs blob that the root hash names: storing the model, reloading
// it, installing a blob received from elsewhere and clearing it.
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

int chunkStoreSerializeRefs(ChunkStore* store) {
  uint8_t* blob;
  int32_t length;
  // The encoder refuses a default branch that names none of the branches: such a root could not be
  // opened again, so the deletion or rename that caused it must not become durable.
  int rc = chunkStoreSerializeRefsBlob(&store->refs, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  ProllyHash hash;
  rc = chunkStorePut(store, blob, length, &hash);
  sqlite3_free(blob);
  if (rc == SQLITE_OK) store->rootHash = hash;
  return rc;
}

int chunkStoreReloadRefs(ChunkStore* store) {
  if (prollyHashIsEmpty(&store->rootHash)) return SQLITE_OK;
  uint8_t* blob;
  int32_t length;
  int rc = chunkStoreGet(store, &store->rootHash, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  rc = chunkStoreReplaceRefsStateFromBlob(store, blob, length, false);
  sqlite3_free(blob);
  return rc;
}

int chunkStoreInstallRefsBlob(ChunkStore* store, const uint8_t* blob, int32_t length) {
  if (blob == nullptr || length < 1) return SQLITE_ERROR;
  RefsState decoded;
  int rc = chunkStoreDeserializeRefsIntoTemp(&decoded, blob, length);
  if (rc != SQLITE_OK) return rc;
  ProllyHash hash;
  rc = chunkStorePut(store, blob, length, &hash);
  if (rc != SQLITE_OK) {
    chunkStoreFreeRefsState(&decoded);
    return rc;
  }
  chunkStoreFreeRefsState(&store->refs);
  store->refs = decoded;
  store->rootHash = hash;
  store->refsLoadFailed = false;
  return SQLITE_OK;
}

void chunkStoreClearRefs(ChunkStore* store) {
  chunkStoreFreeBranches(&store->refs);
  chunkStoreFreeTags(&store->refs);
  chunkStoreFreeRemotes(&store->refs);
  chunkStoreFreeTracking(&store->refs);
  chunkStoreFreeSequences(&store->refs);
  store->rootHash = ProllyHash{};
}
