// The assertions of a stored test on its prepared query: the number of rows, the number of columns
// or the single value it returns, compared with the expected text by one of six comparators.
#pragma once

#include "sqlite3.h"

// Steps the statement as the assertion type needs and judges it. SQLITE_OK with *message the
// empty text for a pass or the reason for a failure (a sqlite3_mprintf text the caller frees);
// SQLITE_NOMEM. A step that fails stops the assertion: the caller's finalize reports it.
int testAssert(sqlite3_stmt* statement, const char* type, const char* comparator, const char* expected, char** message);

// The pass or failure text of a comparison whose sign is that of actual minus expected: "" when
// the comparator holds, "Assertion failed: <type> <phrase> <expected>, got <actual>" when not, and
// "<comparator> is not a valid comparison type" for another comparator. Null on NOMEM.
char* testCompareMessage(const char* type, const char* comparator, const char* expected, const char* actual, int sign);
