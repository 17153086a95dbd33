// vask_merge_status: one row telling whether the session is in the middle of a merge, what is
// merged into what, and which tables still hold conflicts, constraint violations or schema
// conflicts. Outside a merge the row is 0 and four NULLs.
#pragma once

#include "sqlite3.h"

// Registers the eponymous table on the connection; the SQL engine's result code.
int vaskmereMergeStatusRegister(sqlite3* db);
