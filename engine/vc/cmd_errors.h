// Errors of the version-control procedures. A refused request fails the SQL call with result code 1
// (SQLITE_ERROR) and one fixed English message; these helpers set it on the function's context.
#pragma once

#include "sqlite3.h"

// Sets the formatted message (sqlite3_mprintf conversions) as the call's error, or the
// out-of-memory error when the text cannot be built.
void vaskmereResultErrorf(sqlite3_context* context, const char* format, ...);

// Ends the call with the code: with the message when one is given, else with the SQL engine's text
// for the code; SQLITE_NOMEM always as the engine's out-of-memory error. Returns the code.
int vaskmereResultErrorCode(sqlite3_context* context, int rc, const char* message = nullptr);

// Sets the error a command reports when another connection moved its branch first:
// "<command> conflict: another connection committed to this branch. Please retry your
// transaction.", with "branch" when no command name is given.
void vaskmereCmdResultPeerBranchBusy(sqlite3_context* context, const char* commandName);

// Fails the call with "this operation is not supported while in a detached head state" when the
// main database was opened at a revision without a branch. SQLITE_OK, or the code with the error set.
int vaskmereCmdRefuseDetachedHead(sqlite3_context* context, sqlite3* db);

// Why a command cannot run on the main database: the stock-database text for an ordinary SQL file,
// "no database open" without one, null when it is versioned.
const char* vaskmereCmdNotVersionedMessage(sqlite3* db);

// Fails the call unless the main database is versioned, with the message above. SQLITE_OK, or the
// code with the error set.
int vaskmereCmdRequireVersionedMain(sqlite3_context* context, sqlite3* db);
