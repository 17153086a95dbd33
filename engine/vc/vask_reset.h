// vask_reset: moves the staged state, and with a target the current branch, back to a commit.
// Without options it unstages (the working tables stay), --soft moves only the branch, --hard also
// replaces the working tables while keeping tables that were never committed, and table names
// unstage just those tables. Returns 0.
#pragma once

#include "sqlite3.h"

void vaskmereResetFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers vask_clean and vask_reset (any number of arguments; only top-level SQL may call them).
int vaskmereResetRegister(sqlite3* db);
