// Unstaging named tables: the staged catalog takes back the head commit's version of each table.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// For each name (letter case ignored): a table of the head commit comes back into the staged
// catalog as the head has it, with its index trees and schema rows (an entry it is staged under by
// another name goes first); a table only staged leaves the staged catalog. The result is stored and
// becomes the session's staged catalog. When nothing is staged the head's catalog is the start.
// SQLITE_NOTFOUND when a name is neither staged nor at the head; SQLITE_MISUSE without a
// connection; SQLITE_ERROR without a versioned main database; the store's or allocator's error.
int resetStageNamedPaths(sqlite3* db, ChunkStore* store, const char* const* names, int32_t count);
