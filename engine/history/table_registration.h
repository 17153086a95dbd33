// Which names the per-table history modules (vask_history_, vask_diff_, vask_at_) are registered
// under, and when: at every open for the tables of the refs' own commits, on first use for names
// only older commits hold, and after each commit for the new commit's tables (through the
// shared per-table list of vc/per_table_modules.h).
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/historical_tables.h"

// The per-table modules of the history tables, in registration order.
const VaskmerePerTableModule* vaskmereHistoryTableModules(int32_t* count);

// The open's registration row: the modules for the tables of the catalogs of the walk's roots (the
// session's head, every branch, tag and remote-tracking branch), without walking their history;
// the roots are kept for the walk of the first lookup. Names the connection has already stay.
// Nothing unless the main database is versioned.
int vaskmereHistoryTablesRegister(sqlite3* db);

// vaskmereHistoricalTableModule (sqlite/vaskmere_hooks.h), which the SQL engine calls when it
// finds no module under a name: for a name with a history prefix on a versioned database, it
// registers the tables of every commit reachable from the refs or from the roots the connection
// opened with (a reset or a deleted branch may have left those behind since), once per state of the
// refs, and looks the name up again.
