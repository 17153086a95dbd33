// Errors of the version-control procedures. A refused request fails the SQL call with result code 1
// (SQLITE_ERROR) and one fixed English message; these helpers set it on the function's context.
#pragma once

#include "sqlite3.h"

// Sets the formatted message (sqlite3_mprintf conversions) as the call's error, or the
// out-of-memory error when the text cannot be built.
void vaskmereResultErrorf(sqlite3_context* context, const char* format, ...);

// Sets the error a command reports when another connection moved its branch first:
// "<command> conflict: another connection committed to this branch. Please retry your
// transaction.", with "branch" when no command name is given.
void vaskmereCmdResultPeerBranchBusy(sqlite3_context* context, const char* commandName);
