// The columns a CREATE TABLE text defines, when the text comes from a commit. Commits can arrive
// from a remote, so the text never runs on the caller's connection: it runs in a private in-memory
// database as exactly one statement, which must be CREATE TABLE or CREATE VIRTUAL TABLE with
// nothing after it, under an authorizer that denies ATTACH, DETACH and pragmas other than the
// column listing the engine itself runs.
#pragma once

#include "sqlite3.h"
#include "vc/column_info.h"

// SQLITE_OK with the columns of `table` as the text creates it; SQLITE_ERROR for a text that is
// not one such statement; SQLITE_AUTH for a refused action; the SQL engine's error of preparing
// or running the text; SQLITE_NOMEM. The output is in the zero state on failure.
int vaskmereColumnsOfCreateText(const char* createSql, const char* table, VaskmereColInfo* info);
