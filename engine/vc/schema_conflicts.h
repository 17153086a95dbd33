// The tables a merge left in schema conflict, read from the session's stored conflicts: what
// status and commit ask of the conflict store.
//
// The conflicts blob, one chunk named by the session's conflicts catalog hash (all integers
// little-endian; the blob ends exactly after its last row):
//   0   3  tag "VKC"
//   3   1  version 0x01
//   4   2  u16 number of tables
//   per table: u16 name length, the name's bytes (no terminator), u32 row count (below 2^31),
//   then per row: u32 key length, key bytes, i64 integer key, and the base, ours and theirs
//   records, each a u32 length (0 = absent on that side) and its bytes.
// A table entry with no rows stands for a table in schema conflict.
#pragma once

#include <cstdint>

#include "sqlite3.h"

// Calls callback(context, table name) for every table in schema conflict, in stored order; the name
// lives until the callback returns. Stops at and returns the first non-zero callback result; 0 when
// all returned 0 or the session has no conflicts. The chunk store's error (SQLITE_NOTFOUND for a
// missing blob), SQLITE_CORRUPT for a malformed blob, SQLITE_NOMEM.
int vaskmereForEachSchemaConflict(sqlite3* db, int (*callback)(void* context, const char* tableName), void* context);

// 1 when the session's conflicts hold a table in schema conflict; 0 otherwise, also when they
// cannot be read.
int vaskmereSessionHasSchemaConflicts(sqlite3* db);
