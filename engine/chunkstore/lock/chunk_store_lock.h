// The writer lock of a store: RESERVED on the lock file beside the database plus the store's recursive
// mutex, both taken by try only, with a nesting count (lockDepth). Writers take it through
// chunkStoreLockAndRefreshChanged (chunk_store_refresh.h), which catches up with the file under it, so
// a writer always appends after the last commit of any other connection.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Takes or nests the writer lock without looking at the file: the store's mutex by try, then at the
// first level the lock file. nested: this connection held the lock already. SQLITE_BUSY when another
// thread is inside the store or another connection holds the lock file; SQLITE_ERROR for a store
// without a path; otherwise the lock file's error. Released with chunkStoreUnlock.
int chunkStoreEnterWriterLock(ChunkStore* store, bool* nested);

// Releases one level of the writer lock: at depth 0 the lock file drops to no lock (it stays open for
// the next acquisition), and the mutex is left once. Nothing happens when no lock is held.
void chunkStoreUnlock(ChunkStore* store);

// Stops keeping the lock (chunkStoreKeepLock, chunk_store_refresh.h); the lock file is released unless a transaction still holds it.
void chunkStoreReleaseKeptLock(ChunkStore* store);

// The lock file alone, without the mutex or the nesting count: RESERVED taken (the file is opened
// beside the database at the first take and stays open), and dropped to no lock unless the lock is
// kept between transactions. The levels above and a store's own writes (writer_lock_scope.h) take
// and release it through these.
int chunkStoreTakeLockFile(ChunkStore* store);
void chunkStoreReleaseLockFile(ChunkStore* store);
