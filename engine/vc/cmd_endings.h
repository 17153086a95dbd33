// How a merge-like command (merge, cherry-pick, revert, rebase, pull) ends when it left conflicts or
// constraint violations behind. Inside BEGIN the command keeps its changes and the call fails with a
// message that says how to go on; inside a nested savepoint its work is undone; in autocommit or in
// a transaction a SAVEPOINT opened, nothing is kept, because conflicts are never committed.
//
// Each "saved state" is the one the command took before it changed anything (txn_state.h); every
// ending consumes it. The per-table conflict tables ("vask_conflicts_<table>") are registered with
// the module the caller hands in. Every ending sets the call's result itself: the SQL error with the
// message (result code 1), or, for a failure, the failing code. The return value is SQLITE_OK when
// the message was set, else that code.
#pragma once

#include "sqlite3.h"
#include "vc/txn_state.h"

// Keeps the command's changes and fails the call with "<command> has <n> conflict(s). Resolve and
// then commit with vask_commit.": registers the conflict tables, stores the working set (durably in
// autocommit and in a top-level savepoint transaction, else for the caller's COMMIT) and, outside a
// merge, marks a replayed commit as pending. The message is cut to 255 characters.
int vaskmereReportConflicts(sqlite3* db, sqlite3_context* context, int conflictCount, const char* commandName,
                            const sqlite3_module* conflictRows);

// The same for constraint violations (no tables registered): "<command> resulted in constraint
// violations. Resolve the rows in vask_constraint_violations and then commit with vask_commit."
int vaskmereReportConstraintViolations(sqlite3* db, sqlite3_context* context, const char* commandName);

// The same for both ("Operation" without a command name); cut to 383 characters.
int vaskmereReportConflictsAndConstraintViolations(sqlite3* db, sqlite3_context* context, int conflictCount,
                                                   const char* commandName, const sqlite3_module* conflictRows);

// Ends a command that left conflicts. With `sealSavepoints` the open savepoints are released after a
// report inside BEGIN.
int vaskmereCmdFinishWithConflicts(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state,
                                   int conflictCount, const char* commandName, bool sealSavepoints,
                                   const sqlite3_module* conflictRows);

// Ends a command that left constraint violations; `nestedMessage` (may be null) replaces the
// standard text in a nested savepoint.
int vaskmereCmdFinishWithConstraintViolations(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state,
                                              const char* commandName, bool sealSavepoints,
                                              const char* nestedMessage);

// Ends a command that left both; with no conflicts it is the violations ending.
int vaskmereCmdFinishWithConflictsAndConstraintViolations(sqlite3* db, sqlite3_context* context,
                                                          VaskmereTxnState* state, int conflictCount,
                                                          const char* commandName, bool sealSavepoints,
                                                          const char* nestedMessage,
                                                          const sqlite3_module* conflictRows);

// Rolls back an autocommit (or top-level savepoint) merge that met conflicts: every open
// transaction is rolled back, the saved state restored and made durable, and a top-level savepoint
// transaction committed; then the call fails with "cannot merge: conflicts detected, autocommit
// transaction rolled back. ...". Consumes the state. SQLITE_OK when the message was set, else the
// first failure (not yet set on the context).
int vaskmereRollbackAutocommitConflict(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state);

// Resets the working tables hard to the saved working catalog and puts back the branch and the
// session fields, making the working set durable. Consumes the state in every case; the first
// failure or SQLITE_OK.
int cmdRollbackAutocommitToSaved(sqlite3* db, VaskmereTxnState* state);
