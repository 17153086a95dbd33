// Per-table virtual-table modules: one name per user table of the head commit, such as
// "vask_conflicts_notes", each served by the same module, which finds its table from the name.
#pragma once

#include "sqlite3.h"

// Registers the module (no client data, no destructor) as prefix + table name for every named table
// (table number 2 or more) of the session's head commit's catalog, in catalog order; registering a
// name again replaces the earlier module. SQLITE_OK with nothing done when the main database is not
// versioned or has no commit yet; SQLITE_NOMEM when a name cannot be built; the error of loading the
// head commit or its catalog, or of a registration.
int vaskmereForEachUserTable(sqlite3* db, const char* prefix, const sqlite3_module* module);
