// The session's stored conflicts: loading them (all, or one table's), storing a new list, and the
// rewrites that resolution makes. The session points at one ConflictsBlob (objects/conflicts_blob.h) through
// its conflicts catalog hash; all zeros means no conflicts. Every change stores a new chunk.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "objects/conflicts_blob.h"
#include "sqlite3.h"

// The chunk store of the connection's versioned main database, or null.
ChunkStore* vaskmereConflictsChunkStore(sqlite3* db);

// Stores the blob of the tables as one chunk and gives its hash. The codes of encodeConflictsBlob and
// of the store.
int vaskmereSerializeConflicts(ChunkStore* store, const ConflictTable* tables, int32_t count, ProllyHash* hash);

// Every table of the session's conflicts, in blob order (free with freeConflictTables); empty when the
// hash is all zeros. The store's not-found code for a missing chunk; SQLITE_CORRUPT; SQLITE_NOMEM.
int loadAllConflicts(sqlite3* db, ChunkStore* store, ConflictTable** tables, int32_t* count);

// The conflicts of the table named exactly so; *found 0 when the session has none for it. The
// whole blob is checked: SQLITE_CORRUPT for anything malformed.
int loadConflictTable(sqlite3* db, ChunkStore* store, const char* table, ConflictTable* out, int* found);

// Installs a rewritten blob as the session's conflicts (all zeros for a table count of 0) and writes
// the working set: durably in autocommit and in a transaction a lone SAVEPOINT opened, else for
// the caller's COMMIT. The merge flag and merge commit stay.
int storeConflictBytes(sqlite3* db, ChunkStore* store, const uint8_t* bytes, int32_t length, uint32_t tableCount);

// Drops the first entry named exactly so and stores the rest; *found says whether there was one.
int removeConflictTableFromCatalog(sqlite3* db, ChunkStore* store, const char* table, int* found);

// Drops the first conflict of the table whose row id (conflict_rowid.h) is the given one; nothing is
// stored when none matches. The table's entry goes with its last row.
int removeConflictRowFromCatalog(sqlite3* db, ChunkStore* store, const char* table, int64_t rowid);

// The same for many row ids in one rewrite: each row id drops one conflict that has it (a row id
// given twice drops the first two), whatever the order they come in.
int removeConflictRowsFromCatalog(sqlite3* db, ChunkStore* store, const char* table, const int64_t* rowids,
                                  int32_t count);
