// Catching up with the file: adopting into the store what other connections committed since it last
// looked. A writer takes the writer lock first, so that it always appends after the last commit of
// any other connection; readers take no lock and notice commits by the file growing past the end
// they know. Either way the file at the path is looked at; a grown file whose last known commit record
// is still in place is replayed from there (the cheap path), and anything else (a replaced file, local
// state the replay cannot keep, the writer lock held) reopens the file and adopts its state.
// chunk_store_refresh.cpp holds the steps in the order they run.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Takes or nests the writer lock and brings the store up to date; changed (may be null) reports a
// refresh. Stores in memory or on the private in-memory file system answer SQLITE_OK at once.
// SQLITE_BUSY when another thread is inside the store or another connection holds the lock file;
// SQLITE_ERROR for a store without a path; otherwise the error of locking or refreshing, after which
// the lock is not held.
int chunkStoreLockAndRefreshChanged(ChunkStore* store, int* changed);

// Keeps the writer lock between transactions from now on (lockKept), taking it and bringing the store
// up to date first when it is not kept yet; changed (may be null) reports a refresh. SQLITE_OK without
// keeping anything for a store in memory; SQLITE_BUSY when another connection holds the lock.
int chunkStoreKeepLock(ChunkStore* store, int* changed);

// Brings the store's view up to date without locking; changed (may be null) reports whether anything
// was refreshed. Nothing is looked at while refreshPinned is set; forceReload reopens unconditionally.
int chunkStoreRefreshIfChanged(ChunkStore* store, int* changed);

// Whether chunkStoreRefreshIfChanged would find anything to refresh, without refreshing.
int chunkStoreLookForChanges(ChunkStore* store, int* changed);
