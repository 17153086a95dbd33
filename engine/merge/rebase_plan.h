// The plan of an interactive rebase: the ordinary table main.vask_rebase that start writes and the
// user edits with SQL (order, action, commit, message per step), its schema check, and the plan
// read back into memory.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// One step of the plan; the texts are owned (sqlite3_malloc), either may be null.
struct RebasePlanRow {
  double order;
  char* action;
  ProllyHash commit;
  char* message;
};

// Frees every row's texts and the array.
void rebaseFreePlan(RebasePlanRow* rows, int32_t count);

// Checks that main.vask_rebase exists with the plan's four columns. SQLITE_OK; SQLITE_NOTFOUND
// with "no rebase in progress" when there is no such table; SQLITE_CONSTRAINT with the
// unexpected-schema message; a failing query's code without a message. *message is a new
// sqlite3_malloc text or null.
int vaskmereValidateRebasePlanTable(sqlite3* db, char** message);

// Creates the table with one "pick" step per commit, numbered 1, 2, ... in the order given, each
// with the commit's message.
int rebaseCreateAndPopulatePlanTable(sqlite3* db, const ProllyHash* commits, int32_t count);

// Recreates the table holding exactly the rows given (an absent action is written "pick").
int rebaseWritePlanTable(sqlite3* db, const RebasePlanRow* rows, int32_t count);

// The plan in rebase_order. SQLITE_CORRUPT for a commit_hash that is absent or does not start with
// 40 hexadecimal digits; SQLITE_NOMEM; the query's code. *rows is the caller's (rebaseFreePlan).
int rebaseLoadPlan(sqlite3* db, RebasePlanRow** rows, int32_t* count);

// Checks the actions: each one of pick, reword, squash, fixup, drop (exactly), and the first that
// is not drop a pick or reword. SQLITE_OK, or SQLITE_ERROR with a new message in *message (null
// when it could not be built).
int rebaseCheckPlanActions(const RebasePlanRow* rows, int32_t count, char** message);

// "DROP TABLE IF EXISTS main.vask_rebase".
int rebaseDropPlan(sqlite3* db);
