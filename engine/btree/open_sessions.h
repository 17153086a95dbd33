// The sessions garbage collection must keep alive: every versioned database of this connection and
// of every other connection in the process that has the same store file open. A chunk only such a
// session names (an old head after its branch moved, the catalog of a transaction still reading)
// would otherwise be swept from under it. The registry belongs to the pager shims that join it;
// collections, VACUUM and checkpoints seed their mark from it.
#pragma once

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

struct PagerShim;

// Every open versioned store registers its pager shim for the shim's lifetime; a process-wide list
// under a mutex. Stores in memory are never registered (nothing can share them).
void gcRegisterOpenStore(PagerShim* shim);
void gcUnregisterOpenStore(PagerShim* shim);

// The seeder of the SQL function, VACUUM and checkpoints: the session hashes (btree/session.h) of
// this connection's databases on the store and of every other open store on the same file. Another
// connection busy in a call on another thread cannot be read safely: SQLITE_BUSY, nothing is swept.
int gcSeedOpenSessions(sqlite3* db, ChunkStore* store, int (*callback)(void*, const ProllyHash*), void* context);
