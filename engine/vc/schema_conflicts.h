// The tables a merge left in schema conflict, read from the session's stored conflicts
// (objects/conflicts_blob.h holds the format): what status and commit ask of the conflict store.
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
