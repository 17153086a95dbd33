// Switching a connection to another branch: the target's working catalog becomes the connection's
// tables and its working set the session's, while the uncommitted work of the branch left stays in
// that branch's working set. The switch runs as one guarded refs transaction; any failure puts the
// session and the tables back.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"
#include "vc/vask_branch.h"

// One switch in progress, on the caller's stack.
struct CheckoutState {
  const char* target;  // borrowed
  // Input (borrowed): the branch to create first, in the switch's own refs transaction, so that it
  // never reaches the disk without what the switch stores.
  BranchRefChange* create;
  uint8_t created;  // output: the creation succeeded
  char* previous;      // owned copy of the branch left
  // The session as it was.
  ProllyHash savedHead;
  ProllyHash savedStaged;
  uint8_t savedMerging;
  ProllyHash savedMergeCommit;
  ProllyHash savedConflicts;
  uint8_t savedRebaseState;
  ProllyHash savedRebaseCommit1;
  ProllyHash savedRebaseCommit2;
  char* savedRebaseName1;  // owned
  char* savedRebaseName2;  // owned
  uint8_t savedDetached;
  ProllyHash oldCatalog;
  uint8_t oldCaptured;
  ProllyHash oldHead;
  ProllyHash targetHead;
  ProllyHash targetCatalog;
  uint8_t requireRebase;  // input: the target's working set must show an active rebase
  uint8_t rebaseMissing;  // output
  uint8_t alwaysPersist;  // input: make the switch durable even inside savepoints
};

// Frees the owned texts and zeroes the state.
void checkoutStateClear(CheckoutState* state);

// Copies the session fields into the state. SQLITE_NOMEM when a rebase name cannot be copied.
int checkoutSaveSession(sqlite3* db, CheckoutState* state);

// The catalog the branch being left keeps: with uncommitted changes the current tables, stored as a
// chunk; else (and in a detached session) the head commit's.
int checkoutCaptureOldCatalog(sqlite3* db, ProllyHash* catalog);

// Chooses the branch's working catalog (its stored one only when recorded at the branch's current
// head and differing from the head's; else the head commit's) and installs it as the connection's
// tables.
int checkoutLoadAndApply(sqlite3* db, ChunkStore* store, const char* branch, const ProllyHash& head,
                         ProllyHash* catalog);

// The switch as a refs mutation (context: CheckoutState), creating the target first when asked (its
// error returned, created left clear). SQLITE_NOTFOUND when the target is not a branch, or when a
// required rebase is absent (rebaseMissing set).
int checkoutMutateRefs(sqlite3* db, ChunkStore* store, void* context);

// Puts the saved session back and reinstalls the old catalog. The first failing step's code.
int checkoutRestoreSession(sqlite3* db, const CheckoutState* state);

// Makes the installed tables (the stored catalog given) and the session what the caller's
// transaction and each of its savepoints return to, for a switch that stores nothing: a rollback
// then cannot put the branch left's state on the branch switched to. SQLITE_NOMEM when the
// savepoint levels cannot be opened again.
int checkoutAdoptAsTransactionBase(sqlite3* db, const ProllyHash& catalog);

// Registers the per-table modules again for the head commit's tables.
int refreshBranchScopedTables(sqlite3* db);

// The whole switch to state->target (previous, old head and old catalog are filled here unless the
// catalog was already captured). SQLITE_OK; SQLITE_NOTFOUND for a target that is not a branch;
// SQLITE_BUSY when another connection holds the writer lock; the failing step's code. On failure
// the session and tables are as before. `snapshotFailed` tells that the old catalog could not be
// captured (nothing changed then).
int checkoutSwitchBranch(sqlite3* db, CheckoutState* state, bool* snapshotFailed);

// Creates a local branch from the one remote-tracking branch of that name. SQLITE_NOTFOUND when the
// name holds "/", no remote or more than one has such a branch, or its commit is empty; else the
// refs transaction's code.
int checkoutCreateFromRemoteTracking(sqlite3* db, const char* name);

// The switch merge and rebase use: durable even inside savepoints, with the old catalog given or
// captured, and with requireRebase the target must be in a rebase (else SQLITE_NOTFOUND, nothing
// changed). SQLITE_ERROR without a versioned main database or a name.
int checkoutBranchForRebase(sqlite3* db, const char* branch, const ProllyHash* oldCatalog, bool requireRebase);
