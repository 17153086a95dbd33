// Whether a connection's working set or staged state differs from its head commit: the test that
// checkout, revision resolution and the merge-like commands run before they replace tables.
#pragma once

#include "sqlite3.h"

// SQLITE_OK with *changed 1 when there are uncommitted changes, 0 when there are none. Before the
// first commit with tables (an empty head catalog) any user table other than sqlite_* and vask_*
// counts as a change; after it, a staged catalog other than the head's, or current tables whose
// catalog hash differs from the head's. The current catalog is stored as a chunk to be hashed;
// nothing else changes. SQLITE_MISUSE for a null argument; SQLITE_ERROR when the main database is
// not versioned; the error of a failing step.
int vaskmereHasUncommittedChanges(sqlite3* db, int* changed);
