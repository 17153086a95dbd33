// The writer lock a store-backed remote, a fetch and a clone take before they write a store.
#pragma once

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// Takes (or nests) the store's writer lock and makes sure the store is exactly what its file holds:
// as the outermost holder, a store on a file whose memory differs from its file, or that has unsealed log
// chunks, is reloaded keeping this connection's refs edits. SQLITE_READONLY for a store whose file
// was replaced; any failure to lock or reload (a file that no longer holds a store, one that cannot
// be opened) is returned with the lock released. While another connection or process holds the lock
// it is waited for through the busy handler of `db`, the connection running the operation (null: no
// wait, SQLITE_BUSY at once).
int remoteLockStoreForWrite(ChunkStore* store, sqlite3* db);
