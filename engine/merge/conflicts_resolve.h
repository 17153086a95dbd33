// vask_conflicts_resolve('--ours'|'--theirs', 'table'): settles every data conflict of one table in
// favour of one side. --ours keeps the working rows (ours' already stand there) and drops the
// table's conflicts; --theirs first writes theirs' row over each conflicting row (deleting where
// theirs has none), keeping the table's indexes in step, all or nothing. A table in schema conflict
// is refused. The result is the integer 0.
#pragma once

#include "sqlite3.h"

void conflictsResolveFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// The result when the table has no recorded conflicts: 0 (after sealing the savepoints a command
// seals) when the main schema has such a table, else "table not found".
void conflictsResolveFinishNoConflictTable(sqlite3_context* context, sqlite3* db, const char* table);
