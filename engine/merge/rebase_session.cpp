/*
 * Keeps the state of an interactive rebase consistent between the session and the working sets
 * stored per branch. Ending a rebase starts with a claim, which checks and clears the stored state
 * under the store lock, so a later claim finds nothing and gets SQLITE_DONE; then the session
 * leaves the working branch, the branch is deleted and the working set is persisted. Cleanup
 * functions carry on after a failed step and return the first error. Operations run through the
 * retry helpers can be executed more than once, so they must tolerate a repeat.
 */
#include "merge/rebase_session.h"

#include <strings.h>

#include "btree/branch_state.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refs/refs_local_edits.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "merge/rebase_busy_retry.h"
#include "merge/rebase_refs.h"
#include "vc/branch_switch.h"
#include "vc/cmd_txn.h"
#include "vc/refs_transaction.h"

namespace {

// Callers test this before taking the store lock, so a read-only session fails without locking
// anything.
bool storeIsReadOnly(const ProllyBtree* p) {
  return (p->pStore->flags & prolly::kStoreReadOnly) != 0 || p->session.readOnlyRevision != 0;
}

// The rebase state as the session holds it, copied so that clearing the session keeps it.
struct SavedRebaseState {
  uint8_t flags = 0;
  ProllyHash preCatalog{};
  ProllyHash preHead{};
  char* rebased = nullptr;
  char* returned = nullptr;
  SavedRebaseState() = default;
  // The destructor frees both strings, so a copy would free them twice.
  SavedRebaseState(const SavedRebaseState&) = delete;
  SavedRebaseState& operator=(const SavedRebaseState&) = delete;
  ~SavedRebaseState() {
    sqlite3_free(rebased);
    sqlite3_free(returned);
  }
  // Call it once per object, since a second call would overwrite the owned strings. The order of
  // commits and branches matches what rebaseRestoreInProgress stores.
  int capture(const ProllyBtree* p) {
    flags = p->session.work.rebaseState;
    preCatalog = p->session.work.rebaseCommit1;
    preHead = p->session.work.rebaseCommit2;
    rebased = copyOwnedString(p->session.rebaseBranch1);
    returned = copyOwnedString(p->session.rebaseBranch2);
    // A null copy means lack of memory only if the session had a name; a name that was null stays
    // null.
    const bool lost = (p->session.rebaseBranch1 != nullptr && rebased == nullptr) ||
                      (p->session.rebaseBranch2 != nullptr && returned == nullptr);
    return lost ? SQLITE_NOMEM : SQLITE_OK;
  }
  int putBack(sqlite3* db) const {
    return vaskmereSetSessionRebaseState(db, flags, &preCatalog, &preHead, rebased, returned);
  }
};

int serializeAndCommit(ChunkStore* store) {
  // The refs are serialized first so that the commit includes their latest state.
  int rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  return rc;
}

// Step 3 of a claim: the rebase state cleared on the working branch and taken back from the
// return branch and the working branch when the session is not on them.
int clearClaimedState(sqlite3* db, ProllyBtree* p, const SavedRebaseState& saved, const char* workingBranch) {
  int rc = vaskmereSetSessionRebaseState(db, 0, nullptr, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = vaskmereSaveWorkingSetWithHash(db, nullptr);
  const char* current = sessionBranchName(p);
  // The save above has already covered the session's own branch. On vask_rebase_dev with return
  // branch main, main is handled here and the working branch is skipped below.
  if (rc == SQLITE_OK && saved.returned != nullptr && strcasecmp(saved.returned, current) != 0) {
    rc = rebaseRestoreReturnBranchWorkingState(db, saved.returned);
  }
  if (rc == SQLITE_OK && strcasecmp(workingBranch, current) != 0) {
    rc = rebaseRestoreReturnBranchWorkingState(db, workingBranch);
  }
  if (rc == SQLITE_OK) rc = serializeAndCommit(&p->pStore->chunkStore);
  return rc;
}

int claimOnce(sqlite3* db, const char* workingBranch, bool keepLock) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  if (storeIsReadOnly(p)) return SQLITE_READONLY;
  ChunkStore* store = &p->pStore->chunkStore;
  int rc = chunkStoreLockAndRefreshKeepingLocalRefs(store);
  if (rc != SQLITE_OK) return rc;
  // Loads the stored state into the session, so the decision rests on what is persisted now and
  // not on what this connection remembers.
  rc = vaskmereLoadWorkingSet(db, workingBranch);
  // The bit is already clear when another connection has ended the rebase; SQLITE_DONE tells the
  // caller there is nothing left to claim.
  if (rc == SQLITE_OK && !(p->session.work.rebaseState & 1)) rc = SQLITE_DONE;
  SavedRebaseState saved;
  if (rc == SQLITE_OK) rc = saved.capture(p);
  if (rc == SQLITE_OK) {
    rc = clearClaimedState(db, p, saved, workingBranch);
    // A half-cleared state is put back and committed while the lock is still held, so the rebase
    // can be claimed again. The caller still gets the original error.
    if (rc != SQLITE_OK && saved.putBack(db) == SQLITE_OK && vaskmereSaveWorkingSetWithHash(db, nullptr) == SQLITE_OK) {
      (void)serializeAndCommit(store);
    }
  }
  // The lock outlives this call only on success with keepLock; SQLITE_DONE and errors release it.
  if (rc != SQLITE_OK || !keepLock) chunkStoreUnlock(store);
  return rc;
}

int adoptOnce(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  const ProllySession& session = p->session;
  // When the session is already in the rebase, the recorded name is needed: deriving from the
  // current branch would give vask_rebase_vask_rebase_dev.
  const bool active = (session.work.rebaseState & 1) && session.rebaseBranch1 != nullptr;
  const char* rebased = active ? session.rebaseBranch1 : sessionBranchName(p);
  if (rebased[0] == '\0') return SQLITE_OK;
  char* working = rebaseWorkingBranchName(rebased);
  if (working == nullptr) return SQLITE_NOMEM;
  BranchState state{};
  int rc = btreeLoadWorkingSetBlob(&p->pStore->chunkStore, working, &state);
  const bool found = rc == SQLITE_OK && (state.rebaseState & 1);
  btreeClearBranchState(&state);
  // A readable working set without the bit, or none at all, means no rebase to adopt and gives
  // SQLITE_DONE; other errors pass through.
  if (rc == SQLITE_OK || rc == SQLITE_NOTFOUND) rc = found ? SQLITE_OK : SQLITE_DONE;
  if (rc == SQLITE_OK && strcasecmp(sessionBranchName(p), working) != 0) {
    rc = checkoutBranchForRebase(db, working, nullptr, true);
    // The branch can disappear between the read and the checkout, which also means there is
    // nothing to adopt.
    if (rc == SQLITE_NOTFOUND) rc = SQLITE_DONE;
  }
  sqlite3_free(working);
  return rc;
}

int checkoutOrRestore(sqlite3* db, const char* branch) {
  int rc = rebaseRetryDbOp(db, [branch](sqlite3* c) { return checkoutBranchForRebase(c, branch, nullptr, false); });
  // The fallback takes the tables from the branch's head commit, not from its stored working set.
  if (rc != SQLITE_OK) rc = rebaseRetryBranchOp(db, rebaseRestoreBranchState, branch);
  return rc;
}

// The committed copy of the session follows the branch it was put back on, so the end of the
// calling statement's transaction keeps it there.
void adoptAsCommitted(ProllyBtree* p, const ProllyHash& catalog) {
  // If the savepoints cannot be aligned, the committed copy stays as it was and no error is
  // reported.
  if (alignSavepoints(p) != SQLITE_OK) return;
  p->committedCatalog = catalog;
  captureCommittedState(p);
}

}  // namespace

int rebaseBranchHasUncommittedWork(sqlite3* db, const char* branch, bool* dirty) {
  *dirty = false;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ChunkStore* store = &p->pStore->chunkStore;
  ProllyHash tip{};
  // A missing branch has no work to lose and counts as clean.
  if (chunkStoreFindBranch(store, branch, &tip) != SQLITE_OK) return SQLITE_OK;
  BranchState state{};
  int rc = btreeLoadWorkingSetBlob(store, branch, &state);
  const ProllyHash working = state.working;
  const ProllyHash recordedAt = state.head;
  btreeClearBranchState(&state);
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  // A working set recorded at another head says nothing about the current tip: recorded at C1 with
  // the tip at C2, the branch counts as clean. Only a record made at the tip is compared with the
  // tip's catalog.
  if (rc != SQLITE_OK || recordedAt != tip) return rc;
  ProllyHash catalog{};
  rc = vaskmereCommitCatalogHash(db, &tip, &catalog);
  if (rc == SQLITE_OK) *dirty = working != catalog;
  return rc;
}

int rebaseRestoreReturnBranchWorkingState(sqlite3* db, const char* branch) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ChunkStore* store = &p->pStore->chunkStore;
  BranchState state{};
  int rc = btreeLoadWorkingSetBlob(store, branch, &state);
  const uint8_t flags = state.rebaseState;
  btreeClearBranchState(&state);
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  // Bit 2 is tested first, so a state of 3 loses only its rebase metadata and keeps its tables. A
  // state of 1 has its working set rewritten from the head commit, and 0 is left untouched.
  if (flags & 2) return btreeClearRebaseMetadataOnBranch(store, branch);
  if (!(flags & 1)) return SQLITE_OK;
  ProllyHash head{};
  ProllyHash catalog{};
  rc = rebaseBranchHead(db, branch, &head, &catalog);
  if (rc != SQLITE_OK) return rc;
  return vaskmereWriteBranchCleanWorkingState(db, branch, &catalog, &head);
}

int rebaseAdoptPersistedRebase(sqlite3* db) { return rebaseRetryDbOp(db, adoptOnce); }

int rebaseClaimActiveEndRetry(sqlite3* db, const char* workingBranch) {
  return rebaseRetryDbOp(db, [workingBranch](sqlite3* c) { return claimOnce(c, workingBranch, false); });
}

// After SQLITE_OK the store lock is still held and the caller must release it with
// chunkStoreUnlock; after any other result it is not held.
int rebaseClaimActiveEndKeepingLock(sqlite3* db, const char* workingBranch) {
  return rebaseRetryDbOp(db, [workingBranch](sqlite3* c) { return claimOnce(c, workingBranch, true); });
}

int rebasePersistWorkingSet(sqlite3* db) {
  return rebaseRetryDbOp(db, [](sqlite3* c) { return vaskmerePersistWorkingSetWithHash(c, nullptr); });
}

int rebaseDeleteWorkingBranch(sqlite3* db, const char* workingBranch) {
  RebaseWorkingBranchRefs request{workingBranch, {}, {}};
  return rebaseRetryDbOp(db, [&request](sqlite3* c) {
    return vaskmereMutateRefsExpected(c, nullptr, 0, rebaseDeleteWorkingBranchRefs, &request);
  });
}

int rebaseCleanupAfterClaim(sqlite3* db, const char* rebasedBranch, const char* workingBranch) {
  int rc = SQLITE_OK;
  // The session leaves the working branch before that branch is deleted. The deletion and the
  // persisting below run even if this checkout fails.
  if (rebasedBranch != nullptr && rebasedBranch[0] != '\0') rc = checkoutOrRestore(db, rebasedBranch);
  if (mainProllyBtree(db) != nullptr && workingBranch != nullptr && workingBranch[0] != '\0') {
    const int deleted = rebaseDeleteWorkingBranch(db, workingBranch);
    if (rc == SQLITE_OK) rc = deleted;
  }
  const int persisted = rebasePersistWorkingSet(db);
  return rc != SQLITE_OK ? rc : persisted;
}

int rebaseDiscardWorkingBranch(sqlite3* db, const char* rebasedBranch, const char* workingBranch) {
  int rc = rebaseClaimActiveEndRetry(db, workingBranch);
  // Nothing to claim is no failure here, as the plan and the branch may still need removing.
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  // The plan is dropped before the cleanup switches branches, because the statement acts on the
  // tables the session has at that moment.
  const int dropped = rebaseRetryDbOp(db, rebaseDropPlan);
  if (rc == SQLITE_OK) rc = dropped;
  const int cleaned = rebaseCleanupAfterClaim(db, rebasedBranch, workingBranch);
  return rc != SQLITE_OK ? rc : cleaned;
}

int rebaseRestoreInProgress(sqlite3* db, const RebasePlanRow* plan, int32_t count, const ProllyHash& preCatalog,
                            const ProllyHash& preHead, const char* rebasedBranch, const char* returnBranch) {
  const int rc = rebaseRetryDbOp(db, [&](sqlite3* c) {
    // The plan table is written before the state, so a rebase is not recorded as running without
    // its plan.
    int step = rebaseWritePlanTable(c, plan, count);
    if (step == SQLITE_OK)
      step = vaskmereSetSessionRebaseState(c, 3, &preCatalog, &preHead, rebasedBranch, returnBranch);
    if (step == SQLITE_OK) step = vaskmerePersistWorkingSetWithHash(c, nullptr);
    // Outside an explicit transaction the steps above are enough.
    if (step != SQLITE_OK || sqlite3_get_autocommit(c)) return step;
    // Inside one, a later ROLLBACK would undo the restored plan and state. The COMMIT makes them
    // last, and the BEGIN leaves the caller in a transaction as before; autocommit is checked
    // again because sealing the savepoints may have ended the transaction.
    step = vaskmereVcSealActiveSavepoints(c);
    if (step == SQLITE_OK && !sqlite3_get_autocommit(c)) {
      step = sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
      if (step == SQLITE_OK) step = sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    }
    return step;
  });
  // Done on failure too, since the plan table may have been recreated before a later step failed.
  expireStatementsAndSchemas(db);
  return rc;
}

int rebaseAbortConflictedContinue(sqlite3* db, const char* rebasedBranch, const char* returnBranch,
                                  const char* workingBranch) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  int rc = vaskmereClearSessionMergeState(db);
  // Kept apart from rc so that the committed copy is adopted only when the session really is back
  // on the rebased branch, even if clearing the merge state failed.
  const int restored = rebaseRestoreBranchState(db, rebasedBranch);
  if (rc == SQLITE_OK) rc = restored;
  ProllyHash head{};
  ProllyHash catalog{};
  if (restored == SQLITE_OK && rebaseBranchHead(db, rebasedBranch, &head, &catalog) == SQLITE_OK) {
    adoptAsCommitted(p, catalog);
  }
  // Cleared before the final persist, which would otherwise store the rebase as still running.
  const int cleared = vaskmereSetSessionRebaseState(db, 0, nullptr, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = cleared;
  if (returnBranch != nullptr) {
    const int returned = rebaseRetryBranchOp(db, rebaseRestoreReturnBranchWorkingState, returnBranch);
    if (rc == SQLITE_OK) rc = returned;
  }
  const int deleted = rebaseDeleteWorkingBranch(db, workingBranch);
  if (rc == SQLITE_OK) rc = deleted;
  const int persisted = rebasePersistWorkingSet(db);
  return rc != SQLITE_OK ? rc : persisted;
}

int rebaseRefreshWorkingRefs(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  if (storeIsReadOnly(p)) return SQLITE_READONLY;
  ChunkStore* store = &p->pStore->chunkStore;
  // The lock is taken only for the refresh and released at once, so the refs may change again
  // after this returns.
  const int rc = chunkStoreLockAndRefreshKeepingLocalRefs(store);
  if (rc == SQLITE_OK) chunkStoreUnlock(store);
  return rc;
}
