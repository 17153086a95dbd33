// The conflict system tables:
// - vask_conflicts_<table>, one per user table: a row per data conflict with the base, ours and
//   theirs value of every column, each side's diff type and a conflict id. Deleting a row resolves
//   that conflict (the stored conflicts are rewritten without it, once for all the rows a statement
//   deletes; the table's entry goes with its last row). Column names are read by the sync path:
//   base_<c>, our_<c>, their_<c>.
// - vask_conflicts: a row per table with conflicts and their number (0 for a table in schema
//   conflict only, while the table exists).
#pragma once

#include "sqlite3.h"
#include "vc/historical_tables.h"

// The module of vask_conflicts_<table>: usable by its registered name and by CREATE VIRTUAL TABLE.
const sqlite3_module* vaskmereConflictRowsModule();

// The eponymous module of vask_conflicts.
const sqlite3_module* vaskmereConflictsModule();

// The per-table list holding vask_conflicts_<table> (registered for the head's tables and after
// each commit).
const VaskmerePerTableModule* vaskmereConflictTableModules(int32_t* count);
