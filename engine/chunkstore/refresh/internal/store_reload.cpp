/*
 * Replaces a store's view of its file by opening the same path as a second store and moving that
 * store's state over. The second store is opened and checked before anything is adopted, so a
 * failure up to there returns with the old state in place. Adoption hands back the replaced
 * handle, index, refs and path, which are freed only afterwards.
 */
#include "chunkstore/refresh/internal/store_reload.h"

#include <utility>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/store/chunk_store_ops.h"

ReloadState chunkStoreAdoptOpenedStoreState(ChunkStore* store, ChunkStore* fresh) {
  ReloadState old{store->file, store->index, store->refs, store->path};
  // Ownership moves: the fields left empty in fresh keep its later close from releasing what store
  // now uses.
  store->file = std::exchange(fresh->file, nullptr);
  store->index = std::exchange(fresh->index, ChunkIndex{});
  store->refs = std::exchange(fresh->refs, RefsState{});
  store->path = std::exchange(fresh->path, nullptr);
  store->readOnly = fresh->readOnly;
  store->rootHash = fresh->rootHash;
  store->committedRootHash = fresh->committedRootHash;
  store->indexedChunkCount = fresh->indexedChunkCount;
  store->indexOffset = fresh->indexOffset;
  store->indexSize = fresh->indexSize;
  store->logStart = fresh->logStart;
  store->fileEnd = fresh->fileEnd;
  store->logLength = fresh->logLength;
  store->checkpoint = fresh->checkpoint;
  store->logTailClosed = fresh->logTailClosed;
  store->logDamageFound = fresh->logDamageFound;
  store->logDamaged = fresh->logDamaged;
  store->notAStore = fresh->notAStore;
  store->refsLoadFailed = fresh->refsLoadFailed;
  // The fresh index holds every chunk of the recent table.
  store->recent.count = 0;
  chunkStoreRecentHTClear(store);
  store->uncommittedLogChunks = 0;
  return old;
}

void chunkStoreFreeReloadState(ReloadState* state) {
  if (state->file != nullptr) {
    // SQLite's VFS contract calls xClose only on a handle whose pMethods was set.
    if (state->file->pMethods != nullptr) state->file->pMethods->xClose(state->file);
    sqlite3_free(state->file);
  }
  chunkIndexReplaceEntries(&state->index, nullptr, 0);
  chunkStoreFreeRefsState(&state->refs);
  sqlite3_free(state->path);
  *state = ReloadState{};
}

int chunkStoreReloadFromDisk(ChunkStore* store) {
  if (store->uncommittedLogChunks > 0) return SQLITE_BUSY_SNAPSHOT;
  ChunkStore fresh{};
  // A store opened read-only stays read-only: the reload must not hand it a writable file.
  const int access = store->readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  int rc = chunkStoreOpen(&fresh, store->vfs, store->path, access | SQLITE_OPEN_MAIN_DB);
  if (rc != SQLITE_OK) return rc;
  // Asking for write access can still yield a read-only store; adopting it would turn a writable
  // store read-only, since readOnly is copied over.
  if (fresh.notAStore || (fresh.readOnly && !store->readOnly)) {
    rc = fresh.notAStore ? SQLITE_NOTADB : SQLITE_BUSY;
    chunkStoreClose(&fresh);
    return rc;
  }
  ReloadState old = chunkStoreAdoptOpenedStoreState(store, &fresh);
  chunkStoreFreeReloadState(&old);
  chunkStoreClose(&fresh);
  ++store->reloadCount;
  // Without the lock, bytes after the last commit may belong to a writer still appending, so they
  // are left alone.
  if (!store->readOnly && !store->logDamaged && store->lockDepth > 0) {
    // Cut off what a crashed writer appended after the last commit; a failure only leaves it for later.
    chunkStoreCutUncommittedTail(store);
  }
  return SQLITE_OK;
}
