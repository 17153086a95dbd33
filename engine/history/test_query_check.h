// What a stored test query may be: one read-only statement that runs no PRAGMA, attaches no file
// and does not call the test runner. The query is examined while it is prepared, through an
// authorizer swapped in for that prepare only (the connection's own authorizer is asked first and
// put back at once), and through the statement's read-only flag.
#pragma once

#include "sqlite3.h"

// Prepares the test query. SQLITE_OK with the statement when it passes every check; SQLITE_OK
// with no statement and *message the check's text when it does not (a sqlite3_mprintf text the
// caller frees); SQLITE_NOMEM.
int testQueryPrepare(sqlite3* db, const char* query, sqlite3_stmt** statement, char** message);
