// Running a CREATE TABLE text from a commit in a private database (vc/private_schema.h) for the
// merge's questions about it: its primary key and its automatic indexes.
#pragma once

#include "sqlite3.h"

// vaskmereRunCommitCreateText for a table, except that a refusal while memory is exhausted is
// SQLITE_NOMEM: the text check there reads a failed allocation as a text that does not match.
int mergeRunCreateTable(sqlite3* db, const char* createSql, const char* table);
