// vask_log: the commits reachable from a revision, breadth-first from it through the parents (first
// parents first), one row per commit; with "a..b" or "a...b" the commits of one side that the other
// lacks. Read lazily: each row step loads one commit, so LIMIT n loads about n commits.
//
// vask_commit_ancestors: one row per (commit, parent) edge of every commit reachable from the
// session's head, the branch heads and the tags; a root commit gives one row without a parent.
#pragma once

#include "sqlite3.h"

// Register the eponymous tables on the connection; the SQL engine's result code.
int vaskmereLogRegister(sqlite3* db);
int vaskmereCommitAncestorsRegister(sqlite3* db);
