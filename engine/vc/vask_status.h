// vask_status: what differs between the head commit, the staged catalog and the working tables of
// the session, one row per changed table: staged changes (head against staged), then unstaged ones
// (staged, or the head when nothing is staged, against the working tables), then tables left in
// schema conflict by a merge. Constraints on `staged` and `table_name` narrow the work.
#pragma once

#include "sqlite3.h"

// Registers the eponymous table on the connection; the SQL engine's result code.
int vaskmereStatusRegister(sqlite3* db);
