// vask_clean: drops the untracked tables of the working set, the user tables that neither the
// staged catalog nor the head knows (all of them, or the ones named); --dry-run drops nothing.
// Returns 0. Tables whose names begin with sqlite_ or vask_ are never dropped.
#pragma once

#include "sqlite3.h"

void vaskmereCleanFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
