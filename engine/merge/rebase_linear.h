// The linear rebase: every commit of the current branch that the upstream lacks is replayed, in
// order, on a working branch started at the upstream's tip; only at the end, and only when the
// branch is still where the rebase found it, the branch moves to the result. Any failure removes
// the working branch and leaves the branch as it was.
#pragma once

#include "sqlite3.h"

// SQLITE_OK with the success message in *message (sqlite3_malloc, the caller's); otherwise
// non-zero with the function's error already set.
int vaskmereRebaseLinearReplay(sqlite3* db, sqlite3_context* context, const char* upstream, char** message);
