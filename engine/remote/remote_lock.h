// The writer lock a store-backed remote, a fetch and a clone take before they write a store.
#pragma once

#include "chunkstore/chunk_store.h"

// Takes (or nests) the store's writer lock and makes sure the store is exactly what its file holds:
// as the outermost holder, a store on a file whose memory differs from its file, or that has unsealed log
// chunks, is reloaded keeping this connection's refs edits. SQLITE_READONLY for a store whose file
// was replaced; any failure to lock or reload (a file that no longer holds a store, one that cannot
// be opened) is returned with the lock released.
int remoteLockStoreForWrite(ChunkStore* store);
