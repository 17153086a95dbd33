// The per-table modules that show a table of the head commit only (vask_workspace_ and
// vask_blame_): registered at open for the head commit's tables and, through the shared list of
// vc/per_table_modules.h, after each commit and checkout.
#pragma once

#include <cstdint>

#include "sqlite3.h"
#include "vc/historical_tables.h"

// The modules, in registration order.
const VaskmerePerTableModule* vaskmereHeadTableModules(int32_t* count);

// The open's registration row: the modules for every named table of the head commit's catalog,
// keeping names the connection has already. Nothing unless the main database is versioned and has
// a commit.
int vaskmereHeadTablesRegister(sqlite3* db);
