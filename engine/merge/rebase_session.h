// How an interactive rebase lives between calls: its state in the session and the working branch's
// persisted working set (mirrored onto the default branch by the storage layer), found again by a
// later connection, claimed by exactly one call that ends it, and the ways the branches are put
// back when it ends.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "merge/rebase_plan.h"
#include "sqlite3.h"

// Whether the branch's stored working set was recorded at the branch's tip and its working
// catalog differs from that commit's catalog. A missing branch or working set is no work.
int rebaseBranchHasUncommittedWork(sqlite3* db, const char* branch, bool* dirty);

// Takes back what a rebase left on a branch's working set: the parked metadata (rebase flag bit 1)
// is removed; a working set shared with the rebase (bit 0 only) becomes clean at the branch's head.
int rebaseRestoreReturnBranchWorkingState(sqlite3* db, const char* branch);

// Finds a persisted rebase (the session's rebased branch, else its current branch, looked up
// through its working branch) and moves the session onto the working branch. SQLITE_OK;
// SQLITE_DONE when there is none; another code on failure. Retried while busy.
int rebaseAdoptPersistedRebase(sqlite3* db);

// Under the writer lock: ends the rebase the working branch's working set records, durably, so no
// other call can end it too. SQLITE_OK when this call now owns the end; SQLITE_DONE when no
// rebase is active; SQLITE_ERROR without a versioned database; SQLITE_READONLY. Retried while busy.
int rebaseClaimActiveEndRetry(sqlite3* db, const char* workingBranch);

// The claim, with the writer lock kept one level deeper on success for the caller to release
// (chunkStoreUnlock) when the rebase is over: from the claim on the working branch carries no
// rebase state, and only the lock tells another connection's rebase that it is still in use.
int rebaseClaimActiveEndKeepingLock(sqlite3* db, const char* workingBranch);

// After a claim: the session back on the rebased branch, the working branch deleted, the working
// set persisted. The first error.
int rebaseCleanupAfterClaim(sqlite3* db, const char* rebasedBranch, const char* workingBranch);

// Gives up a rebase whose start failed after the working branch was added.
int rebaseDiscardWorkingBranch(sqlite3* db, const char* rebasedBranch, const char* workingBranch);

// Puts a claimed rebase back in progress: the plan table rewritten, the rebase state recorded and
// made durable. Retried while busy.
int rebaseRestoreInProgress(sqlite3* db, const RebasePlanRow* plan, int32_t count, const ProllyHash& preCatalog,
                            const ProllyHash& preHead, const char* rebasedBranch, const char* returnBranch);

// After a replayed step left conflicts or violations: the session back on the rebased branch's
// head, the rebase state cleared, the return branch restored, the working branch deleted.
int rebaseAbortConflictedContinue(sqlite3* db, const char* rebasedBranch, const char* returnBranch,
                                  const char* workingBranch);

// Reloads the store's refs from disk when another connection changed the file, keeping this
// connection's own ref edits. SQLITE_READONLY for a read-only store.
int rebaseRefreshWorkingRefs(sqlite3* db);

// Deletes the working branch in a refs transaction, retried while busy.
int rebaseDeleteWorkingBranch(sqlite3* db, const char* workingBranch);

// Saves and makes durable the session's working set, retried while busy.
int rebasePersistWorkingSet(sqlite3* db);
