// How a rebase waits out another connection's lock: a step whose result is busy or locked is run
// again, through the connection's busy handler when it has one, else at most 200 more times 5 ms
// apart (slept through the connection's VFS), so no step waits forever.
#pragma once

#include "sqlite3.h"

// Starts a retry loop on the connection: its busy counter goes back to 0.
void rebaseBeginBusyRetry(sqlite3* db);

// One step of the loop after a busy or locked result: waits (handler or sleep), counts the retry
// and answers whether to run the step again. False when the handler refused (the counter then
// stays negative) or the 200 retries without a handler are used up.
bool rebaseEndBusyRetry(sqlite3* db);

// Whether a result's primary code is SQLITE_BUSY or SQLITE_LOCKED.
inline bool rebaseResultIsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Runs the step (any callable taking the connection) until it gives something other than busy or
// locked, or the loop gives up; the last result.
template <typename Step>
int rebaseRetryDbOp(sqlite3* db, Step&& step) {
  rebaseBeginBusyRetry(db);
  int rc = step(db);
  while (rebaseResultIsBusy(rc) && rebaseEndBusyRetry(db)) rc = step(db);
  return rc;
}

// The same for a step that takes the connection and a branch name.
template <typename Step>
int rebaseRetryBranchOp(sqlite3* db, Step&& step, const char* name) {
  return rebaseRetryDbOp(db, [&](sqlite3* connection) { return step(connection, name); });
}
