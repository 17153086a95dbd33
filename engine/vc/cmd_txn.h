// How a version-control command treats the caller's SQL transaction. A command writes history that
// must not be undone by the caller's later ROLLBACK, so before it does, it seals (commits or
// releases) what the caller has open, in the way that command needs.
#pragma once

#include "sqlite3.h"

struct ChunkStore;

// The caller's situation when a command starts.
enum class VaskmereTxnSituation {
  kAutocommit,             // no transaction open
  kExplicit,               // a transaction open, no savepoint
  kTopLevelSavepoint,      // opened by a SAVEPOINT outside any transaction, nothing opened inside since
  kNestedSavepoint,        // at least one savepoint opened inside an already open transaction
};

VaskmereTxnSituation vaskmereTxnSituation(sqlite3* db);

// Releases every open savepoint, most recent first ("RELEASE SAVEPOINT" with the name quoted).
// SQLITE_OK when none is left; the first failure; SQLITE_NOMEM when a statement cannot be built.
int vaskmereVcSealActiveSavepoints(sqlite3* db);

// Commits the caller's open transaction (a savepoint always has one). In autocommit there is none:
// a read or write transaction the main database holds belongs to the calling statement, so nothing
// is run.
int vaskmereVcSealEnclosingTxn(sqlite3* db);

// "COMMIT" in a top-level savepoint transaction; SQLITE_OK with nothing done otherwise.
int vaskmereVcSealTopLevelSavepointTxn(sqlite3* db);

// For a command that changes branches: nothing in autocommit; otherwise releases the savepoints
// and, when a transaction is still open, runs "COMMIT" and then "BEGIN", so the caller's
// transaction goes on after the command. The first failure is returned.
int vaskmereVcSealBranchStyleTxn(sqlite3* db);

// Releases the open savepoints (ignoring their result), then sets the message as the call's error.
void vaskmereVcResultError(sqlite3_context* context, sqlite3* db, const char* message);

// The same with the code's own text, keeping the code: a caller that waits on SQLITE_BUSY must see it.
void vaskmereVcResultErrorCode(sqlite3_context* context, sqlite3* db, int rc);

// Holds the writer lock of the main database's store while a command outside any SQL transaction
// reads the branch's state and moves it: taking it brings the connection in line with what other
// connections committed, and none can commit in between. Released when it goes out of scope.
class VaskmereCmdWriterLock {
 public:
  VaskmereCmdWriterLock() = default;
  VaskmereCmdWriterLock(const VaskmereCmdWriterLock&) = delete;
  VaskmereCmdWriterLock& operator=(const VaskmereCmdWriterLock&) = delete;
  ~VaskmereCmdWriterLock();

  // SQLITE_OK with the lock held; SQLITE_BUSY when another connection writes and the busy handler
  // gave up; another code when the store could not be brought up to date.
  int acquire(sqlite3* db);

 private:
  ChunkStore* held_ = nullptr;  // the store whose lock level this holds
};

// Brings the connection in line with its store on disk, as a statement's read transaction would, for
// a command that reads refs or branch heads: a SELECT that reads no table opens no transaction, so
// without this the command would see them as the connection's last statement did. A transaction that
// has read or written, or a statement reading tables, keeps the view it pinned.
// SQLITE_OK, or the error of reading the store.
int vaskmereCmdCatchUp(sqlite3* db);

// Whether a statement of the connection has a cursor open on its main database's store: replacing
// the tables would trip it, and it keeps the view it started with, so the writer lock does not
// bring the connection in line with what other connections committed.
bool vaskmereConnectionHasOpenCursors(sqlite3* db);

// Whether the statement that called the function goes on reading or writing tables after it
// returns: a statement of the connection has a cursor open, or the calling statement writes.
bool vaskmereCallerUsesTablesAfter(sqlite3_context* context);

// With open cursors: whether the branch's stored state moved on from what the connection's tables
// were loaded from (another connection committed or changed its working set since). SQLITE_OK or
// the error of reading the branch's state.
int vaskmereCursorsPinOlderView(sqlite3* db, bool* older);

// Reads the main schema now: SQLITE_OK, or the error of preparing or stepping the read.
int vaskmerePrimeSchemaCache(sqlite3* db);
