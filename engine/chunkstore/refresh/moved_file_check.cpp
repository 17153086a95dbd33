/*
 * Decides whether the file now at a store's path continues that store's history, by opening it as
 * a second store and looking there for the store's branch heads.
 */
#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/store/chunk_store_ops.h"

bool chunkStoreStoreHasAnyBranchTip(ChunkStore* store, ChunkStore* other) {
  for (int32_t i = 0; i < store->refs.branchCount; ++i) {
    const ProllyHash& head = store->refs.branches[i].commitHash;
    if (prollyHashIsEmpty(&head)) continue;
    ChunkLocation at;
    // One head found is enough, and a failed lookup only moves on to the next head.
    if (chunkStoreLocateChunk(other, &head, &at) == SQLITE_OK && at.home != ChunkHome::kAbsent) return true;
  }
  return false;
}

int chunkStoreMovedFileIsOurs(ChunkStore* store, bool* ours) {
  *ours = false;
  if (store->inMemory || store->onPrivateMemdb || store->path == nullptr || store->path[0] == '\0') return SQLITE_OK;
  if (store->fileEnd < 1) {
    *ours = true;  // nothing written yet: any file there may become ours
    return SQLITE_OK;
  }
  ChunkStore other;
  int rc = chunkStoreOpen(&other, store->vfs, store->path, SQLITE_OPEN_READONLY);
  if (rc == SQLITE_OK && other.notAStore) rc = SQLITE_NOTADB;
  if (rc == SQLITE_OK) *ours = chunkStoreStoreHasAnyBranchTip(store, &other);
  chunkStoreClose(&other);
  // A file that is no store thus returns SQLITE_OK with ours still false.
  return rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM ? rc : SQLITE_OK;
}
