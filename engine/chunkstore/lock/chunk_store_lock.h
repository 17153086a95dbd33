// The writer lock of a store: RESERVED on the lock file beside the database plus the store's recursive
// mutex, both taken by try only, with a nesting count (lockDepth). Taking it refreshes the store's view
// of the file, so a writer always appends after the last commit of any other connection.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Takes or nests the writer lock and brings the store up to date; changed (may be null) reports a
// refresh. Stores in memory or on the private in-memory file system answer SQLITE_OK at once.
// SQLITE_BUSY when another thread is inside the store or another connection holds the lock file;
// SQLITE_ERROR for a store without a path; otherwise the error of locking or refreshing, after which
// the lock is not held.
int chunkStoreLockAndRefreshChanged(ChunkStore* store, int* changed);

// Releases one level of the writer lock: at depth 0 the lock file drops to no lock (it stays open for
// the next acquisition), and the mutex is left once. Nothing happens when no lock is held.
void chunkStoreUnlock(ChunkStore* store);

// Keeps the writer lock between transactions from now on (lockKept), taking it and bringing the store
// up to date first when it is not kept yet; changed (may be null) reports a refresh. SQLITE_OK without
// keeping anything for a store in memory; SQLITE_BUSY when another connection holds the lock.
int chunkStoreKeepLock(ChunkStore* store, int* changed);

// Stops keeping the lock; the lock file is released unless a transaction still holds it.
void chunkStoreReleaseKeptLock(ChunkStore* store);

// The lock file alone, without the mutex or the nesting count: RESERVED taken (the file is opened
// beside the database at the first take and stays open), and dropped to no lock unless the lock is
// kept between transactions. The levels above and a store's own writes (writer_lock_scope.h) take
// and release it through these.
int chunkStoreTakeLockFile(ChunkStore* store);
void chunkStoreReleaseLockFile(ChunkStore* store);

// Right after the lock file was taken: sets moved when the file at the path is no longer this store's,
// clears it otherwise. SQLITE_OK or the VFS's error.
int chunkStoreNoteMovedUnderLock(ChunkStore* store);
