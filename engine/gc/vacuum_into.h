// VACUUM INTO of a chunk-store database: a compacted copy of the store (the chunks its roots reach and
// its refs) written to another file; the store itself is not changed.
#pragma once

#include "chunkstore/store/chunk_store.h"
#include "gc/gc_mark.h"
#include "sqlite3.h"

// Writes the copy to target through the default VFS: a target on the store's own file system could
// be the store itself (a private in-memory file system answers every name with the one image). On
// failure message (when given) receives an sqlite3_malloc'd text: "cannot VACUUM an in-memory
// database INTO a file", "non-text filename", "cannot VACUUM a vaskmere database INTO an in-memory
// target", "failed to acquire lock for vacuum into", "vacuum into index load failed", "vacuum into
// mark phase failed", "output file already exists" (an existing non-empty target is left as it was),
// "vacuum into write failed".
int gcVacuumStoreInto(sqlite3* db, ChunkStore* store, const char* target, GcSessionSeeder seeder, char** message);
