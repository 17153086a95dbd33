// The staging of vask_commit -a / --all: only tables that already exist at the head are staged, with
// their changes, their deletions and their indexes; a table created since the head stays unstaged,
// and a table renamed since the head is not staged as deleted.
#pragma once

#include "sqlite3.h"

// Builds the new staged catalog from the working tables and the current staged catalog (the head's
// when nothing is staged) and makes it the session's. SQLITE_OK; otherwise a non-zero code with the
// error already set on the context ("nothing to commit, working tree clean (use vask_add to stage
// changes)" when nothing at all would be staged).
int vaskmereCommitStageModifiedOnly(sqlite3* db, sqlite3_context* context);
