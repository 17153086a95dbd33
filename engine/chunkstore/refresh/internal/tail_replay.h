// The cheap way to follow other connections' commits: a file that only grew past the end the store
// knows, its last known commit record still in place, is replayed from there.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Replays the tail appended after fileEnd. SQLITE_MISMATCH when the store's state or the file does not
// allow it and a full reload is needed instead; SQLITE_OK; or another error.
int chunkStoreIncrementalTailRefresh(ChunkStore* store);
