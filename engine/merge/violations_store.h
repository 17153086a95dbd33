// The session's stored constraint violations: loading, appending, clearing, storing, the batch a
// check collects into, and the rewrites the per-table violation tables make. The session points at
// one ViolationsBlob (violations_blob.h) through its constraint-violations hash; all zeros means
// none. Every change stores a new chunk and writes the working set.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "merge/violations_blob.h"
#include "sqlite3.h"
#include "vc/session_violations.h"

// Every table of the session's violations, in blob order (free with freeViolationTables); empty
// without a versioned main database or when the hash is all zeros. The store's not-found code for
// a missing chunk; SQLITE_CORRUPT; SQLITE_NOMEM.
int loadAllViolations(sqlite3* db, ChunkStore* store, ViolationTable** tables, int32_t* count);

// The violations of the table named exactly so; *found 0 when there are none. The whole blob is
// checked.
int loadViolationTable(sqlite3* db, ChunkStore* store, const char* table, ViolationTable* out, int* found);

// Stores the set as a new blob (an empty set zeroes the hash instead), makes it the session's and
// writes the working set: durably in autocommit and in a transaction a lone SAVEPOINT opened, else
// for the caller's COMMIT. On failure the session keeps its hash.
int storeUpdatedViolations(sqlite3* db, ChunkStore* store, const ViolationTable* tables, int32_t count);

// Records one violation: into the open batch, else into the stored set at once. SQLITE_ERROR
// without a versioned main database with its store, or without a table name.
int vaskmereAppendConstraintViolation(sqlite3* db, const char* table, uint8_t type, int64_t intKey,
                                      const uint8_t* key, int32_t keyLength, const uint8_t* record,
                                      int32_t recordLength, const char* info);

// Drops the stored violations of the named tables (ASCII case ignored). Nothing without a versioned
// main database or without names.
int vaskmereClearConstraintViolationsForTables(sqlite3* db, const char* const* names, int32_t count);

// Opens the connection's batch, filled with the stored set: every append lands there until it is
// closed. SQLITE_ERROR without a versioned main database with its store; SQLITE_MISUSE while one
// is open.
int vaskmereConstraintViolationBatchBegin(sqlite3* db);
// Drops from the open batch the violations of the named tables (ASCII case ignored), or all of
// them for a count of 0, so that a check replaces them only when it succeeds. SQLITE_MISUSE
// without an open batch.
int vaskmereConstraintViolationBatchClear(sqlite3* db, const char* const* names, int32_t count);
// Closes the batch. With `store` set, and when something was appended or cleared while it was
// open, writes its whole set; otherwise the stored violations stay as they were. SQLITE_OK without
// an open batch.
int vaskmereConstraintViolationBatchEnd(sqlite3* db, int store);

// Drops the first violation of the table whose row id (conflict_rowid.h) is the given one; nothing
// is stored when none matches. The table's entry goes with its last row.
int removeViolationRowFromCatalog(sqlite3* db, ChunkStore* store, const char* table, int64_t rowid);
