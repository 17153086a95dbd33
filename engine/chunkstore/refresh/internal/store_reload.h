// Full reload: the file is opened afresh as a second store and this store adopts its state, keeping
// its own pending chunks, lock and flags.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Reopens the file and adopts its state; reloadCount grows. Under the writer lock a writable store's
// file is cut back to fileEnd, dropping a partial batch a crashed writer left. SQLITE_BUSY_SNAPSHOT
// while this connection has uncommitted log chunks (they would be lost); SQLITE_NOTADB when the file
// holds no chunk store now; SQLITE_BUSY when it could only be opened read-only while this store is
// writable; or the open's error. On failure the store is as it was.
int chunkStoreReloadFromDisk(ChunkStore* store);

// What a reload replaces: freed once the fresh state is in place.
struct ReloadState {
  sqlite3_file* file;
  ChunkIndex index;
  RefsState refs;
  char* path;
};

// Moves the freshly opened store's file, manifest, index, log positions, checkpoint, flags and refs
// model into store and returns what they replaced. The recent table empties (the fresh index holds its
// chunks) and uncommittedLogChunks becomes 0; pending chunks stay. The path is taken over too.
ReloadState chunkStoreAdoptOpenedStoreState(ChunkStore* store, ChunkStore* fresh);

// Closes and frees the old file handle and frees the old index, refs model and path.
void chunkStoreFreeReloadState(ReloadState* state);
