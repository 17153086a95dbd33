// A private, ordinary in-memory database where text that came with commits (CREATE texts, index
// terms) is evaluated away from the caller's connection: defensive, schema untrusted, and an
// authorizer that denies ATTACH, DETACH and pragmas other than the column listings (table_info,
// table_xinfo) the engine itself runs.
#pragma once

#include "sqlite3.h"

// Opens one such database under those rules. The caller closes it; null on failure.
int vaskmereOpenPrivateDatabase(sqlite3** db);

// The authorizer of those rules, for a statement that runs on another connection under them.
int vaskmerePrivateDatabaseAuthorizer(void*, int action, const char* first, const char*, const char*, const char*);
