/*
 * Replays the current branch's commits on a temporary working branch within one call, then moves
 * the real branch in a single refs change. checkLinear resolves the upstream and collects the
 * commits; runLinear takes the lock, creates the working branch, replays the commits one by one
 * and finalizes, passing one LinearRebase along that carries names, hashes and error details. When
 * one of these steps fails, stop removes the working branch, restores the session, unlocks and
 * words the error. On both paths the lock is released before the transaction is sealed.
 */
#include "merge/rebase_linear.h"

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refs/refs_local_edits.h"
#include "chunkstore/refs/refs_operations.h"
#include "merge/rebase_refs.h"
#include "merge/rebase_replay_set.h"
#include "merge/replay_apply.h"
#include "merge/replay_commits.h"
#include "objects/hash_text.h"
#include "vc/branch_advance.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/refs_transaction.h"
#include "vc/session_revision.h"
#include "vc/uncommitted_changes.h"

namespace {

constexpr const char* kRestored = "rebase aborted, branch restored to pre-rebase state";

// One linear rebase from the moment the writer lock is taken.
struct LinearRebase {
  // The first eight fields are filled by position in vaskmereRebaseLinearReplay, so their order
  // must match that initializer. There is no destructor: the same function frees the two names and
  // the two messages.
  sqlite3* db;
  sqlite3_context* context;
  const char* branch;  // the rebased branch (owned copy below)
  char* working;       // the working branch's name
  ProllyHash oldHead;  // the rebased branch's head
  ProllyHash oldCatalog;
  ProllyHash upstream;
  ProllyHash upstreamCatalog;
  // These two flags tell stop what there is to undo, so each is set right after its step succeeded
  // and not before.
  bool locked = false;
  bool workingCreated = false;
  char* commitMessage = nullptr;  // the replayed commit's message, cut to 200 bytes
  char* mergeMessage = nullptr;   // the replay's own error text
  int32_t conflicts = 0;
  int32_t violations = 0;
};

// The steps before anything changes; false with the call's error set.
bool checkLinear(sqlite3_context* context, sqlite3* db, const char* upstreamText, ProllyHash* upstream,
                 ProllyHash** replay, int32_t* replayCount) {
  // The caller frees *replay on either answer, as the last check can refuse a filled array.
  ProllyBtree* p = mainProllyBtree(db);
  int changed = 0;
  if (const int rc = vaskmereHasUncommittedChanges(db, &changed); rc != SQLITE_OK) {
    return vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc)), false;
  }
  if (changed)
    return vaskmereResultErrorCode(context, SQLITE_ERROR, "cannot start a rebase with uncommitted changes"), false;
  if (vaskmereResolveRef(db, upstreamText, upstream) != SQLITE_OK || prollyHashIsEmpty(upstream)) {
    return vaskmereResultErrorf(context, "branch not found: %s", upstreamText), false;
  }
  if (prollyHashIsEmpty(&p->session.head)) {
    return vaskmereResultErrorCode(context, SQLITE_ERROR, "no commits on current branch"), false;
  }
  if (const int rc = vaskmereRebaseCollectReplaySet(db, p->session.head, *upstream, replay, replayCount);
      rc != SQLITE_OK) {
    return vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc)), false;
  }
  // A branch that already holds the upstream's tip is where a rebase would put it: replaying its
  // commits again would only rewrite them.
  ProllyHash base{};
  // If the common ancestor is the upstream itself, the head already descends from it. With
  // upstream U and a branch U, A, B the ancestor is U, so the call is refused although A and B are
  // commits that the upstream lacks. A failed search counts as not on the upstream.
  const bool onUpstream = vaskmereFindAncestor(db, &p->session.head, upstream, &base) == SQLITE_OK && base == *upstream;
  if (*replayCount == 0 || onUpstream) {
    return vaskmereResultErrorCode(context, SQLITE_ERROR, "didn't identify any commits!"), false;
  }
  return true;
}

// Step 4: the lock, and the branch still where the session found it: its head, and its stored
// working tables still the clean ones the check saw (the end writes them clean at the new head, over
// any transaction another connection committed since).
int lockAtOldHead(LinearRebase* rebase) {
  sqlite3* db = rebase->db;
  ChunkStore* store = &mainProllyBtree(db)->pStore->chunkStore;
  // Both catalogs are read before the lock is taken. oldCatalog is what the stored working tables
  // are compared with, and later what stop restores; upstreamCatalog is what the working branch
  // starts from.
  int rc = vaskmereCommitCatalogHash(db, &rebase->oldHead, &rebase->oldCatalog);
  if (rc == SQLITE_OK) rc = vaskmereCommitCatalogHash(db, &rebase->upstream, &rebase->upstreamCatalog);
  if (rc == SQLITE_OK) rc = vaskmereRefreshAndConfirmWorkingHead(db, store, &rebase->oldHead, rebase->oldCatalog);
  if (rc != SQLITE_OK) return rc;
  // Set before the refresh, so that a failing refresh still leads stop to release the lock.
  rebase->locked = true;
  return chunkStoreForceRefresh(store);
}

// Step 5: the working branch at the upstream (replacing one a killed rebase left), and the session on it.
int startWorkingBranch(LinearRebase* rebase) {
  RebaseWorkingBranchRefs request{rebase->working, rebase->upstream, rebase->upstreamCatalog};
  // The null hash expects no branch of this name, which holds once the stale one is removed.
  const VaskmereRefsExpectation absent[] = {{rebase->working, nullptr}};
  int rc = rebaseRemoveStaleWorkingBranch(rebase->db, rebase->working);
  if (rc == SQLITE_OK) rc = vaskmereMutateRefsExpected(rebase->db, absent, 1, rebaseCreateWorkingBranchRefs, &request);
  if (rc != SQLITE_OK) return rc;
  // Set before the switch: if that fails, the branch exists and stop has to remove it. If the
  // creation failed, stop must not touch the refs.
  rebase->workingCreated = true;
  return rebaseSwitchToWorkingBranch(rebase->db, rebase->working);
}

// Step 6 for one commit: SQLITE_OK also when the change was already there.
int replayOne(LinearRebase* rebase, const ProllyHash& hash) {
  sqlite3* db = rebase->db;
  VaskmereCommit commit{};
  VaskmereCommit parent{};
  int rc = vaskmereLoadCommit(db, &hash, &commit);
  if (rc == SQLITE_OK) {
    // The message is kept before the merge is tried, so that stop can name the commit that failed;
    // the previous commit's text is freed first.
    sqlite3_free(rebase->commitMessage);
    rebase->commitMessage = sqlite3_mprintf("%.200s", commit.message != nullptr ? commit.message : "");
    if (rebase->commitMessage == nullptr) rc = SQLITE_NOMEM;
  }
  // A commit without a parent gives the merge no base to compare with, so it ends the rebase with
  // an error.
  if (rc == SQLITE_OK && commit.parentCount == 0 && prollyHashIsEmpty(&commit.parent)) rc = SQLITE_ERROR;
  if (rc == SQLITE_OK) rc = vaskmereLoadFirstParentCommit(db, &commit, &parent);
  ProllyHash headCatalog{};
  // Each replayed commit becomes the session's head, so reading it anew puts every commit on top
  // of the one before.
  const ProllyHash head = mainProllyBtree(db)->session.head;
  if (rc == SQLITE_OK) rc = vaskmereCommitCatalogHash(db, &head, &headCatalog);
  if (rc == SQLITE_OK) {
    char result[kHashTextLength + 1] = {};
    // A three-way merge: the commit's parent is the base, the working branch's head one side and
    // the commit itself the other, so only what the commit changed is carried over.
    rc = applyMergedCatalogAndCommit(db, rebase->context, &parent.catalog, &headCatalog, &commit.catalog, &head,
                                     nullptr, commit.message != nullptr ? commit.message : "", 0, 1, &rebase->conflicts,
                                     &rebase->violations, &rebase->mergeMessage, result);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    // Conflicts and violations arrive as counts beside a good result. They are turned into a
    // failure here, which ends the loop in runLinear.
    if (rc == SQLITE_OK && (rebase->conflicts > 0 || rebase->violations > 0)) rc = SQLITE_CONSTRAINT;
  }
  // Reached on every path, including those where a load failed; both commits start out zeroed.
  vaskmereCommitClear(&commit);
  vaskmereCommitClear(&parent);
  return rc;
}

// Step 7: the single move of the rebased branch.
int finalize(LinearRebase* rebase) {
  sqlite3* db = rebase->db;
  const ProllyHash newHead = mainProllyBtree(db)->session.head;
  ProllyHash newCatalog{};
  int rc = vaskmereCommitCatalogHash(db, &newHead, &newCatalog);
  if (rc != SQLITE_OK) return rc;
  RebaseFinalizeRefs request{rebase->branch, rebase->working, rebase->oldHead, newHead, newCatalog};
  // Both branches must still stand where this rebase left them, or neither is moved.
  const VaskmereRefsExpectation expected[] = {{rebase->branch, &rebase->oldHead}, {rebase->working, &newHead}};
  return vaskmereMutateRefsExpected(db, expected, 2, rebaseFinalizeLinearRefs, &request);
}

void unlock(LinearRebase* rebase) {
  if (!rebase->locked) return;
  chunkStoreUnlock(&mainProllyBtree(rebase->db)->pStore->chunkStore);
  rebase->locked = false;
}

// The stop path: the working branch removed, the session back on the rebased branch, the error set.
void stop(LinearRebase* rebase, int rc) {
  sqlite3* db = rebase->db;
  ProllyBtree* p = mainProllyBtree(db);
  if (rebase->workingCreated) {
    // The request carries the old head and catalog, with an empty hash for the new head as there
    // is none. No expectations are passed and the result is ignored: the error to report is the
    // one that led here.
    RebaseFinalizeRefs request{rebase->branch, rebase->working, rebase->oldHead, {}, rebase->oldCatalog};
    (void)vaskmereMutateRefsExpected(db, nullptr, 0, rebaseAbortLinearRefs, &request);
  }
  // The session can only have left its branch if the working branch was created. Then, with the
  // savepoints aligned, the old catalog becomes the committed state again.
  if (rebaseRestoreBranchState(db, rebase->branch) == SQLITE_OK && rebase->workingCreated &&
      alignSavepoints(p) == SQLITE_OK) {
    p->committedCatalog = rebase->oldCatalog;
    captureCommittedState(p);
  }
  unlock(rebase);
  if (vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint) {
    (void)vaskmereVcSealTopLevelSavepointTxn(db);
  }
  // Comes before the texts are built, since each of them needs memory.
  if (rc == SQLITE_NOMEM) return (void)vaskmereResultErrorCode(rebase->context, rc);
  const char* m = rebase->commitMessage;
  char* text = nullptr;
  // The most specific text wins: the replay's own, then the one for conflicts, for violations, and
  // for other errors. With the commit message "add index" and 2 conflicts the result begins:
  // conflict rebasing "add index". Without a commit message there is nothing to name, so only the
  // closing words remain.
  if (rebase->mergeMessage != nullptr) {
    text = sqlite3_mprintf("%s", rebase->mergeMessage);
  } else if (m == nullptr || m[0] == '\0') {
    text = sqlite3_mprintf("%s", kRestored);
  } else if (rebase->conflicts > 0) {
    text = sqlite3_mprintf("conflict rebasing \"%s\"; %s", m, kRestored);
  } else if (rebase->violations > 0) {
    text = sqlite3_mprintf("constraint violations rebasing \"%s\"; %s", m, kRestored);
  } else {
    text = sqlite3_mprintf("error rebasing \"%s\"; %s", m, kRestored);
  }
  if (text == nullptr) return (void)vaskmereResultErrorCode(rebase->context, rc);
  vaskmereResultErrorCode(rebase->context, SQLITE_ERROR, text);
  sqlite3_free(text);
}

int runLinear(LinearRebase* rebase, const ProllyHash* replay, int32_t replayCount, char** message) {
  // Each step runs only if the one before it succeeded, and a failure of any ends in stop, even
  // when the lock was not obtained.
  int rc = lockAtOldHead(rebase);
  if (rc == SQLITE_OK) rc = startWorkingBranch(rebase);
  for (int32_t i = 0; rc == SQLITE_OK && i < replayCount; ++i) rc = replayOne(rebase, replay[i]);
  if (rc == SQLITE_OK) rc = finalize(rebase);
  if (rc != SQLITE_OK) {
    stop(rebase, rc);
    return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  }
  // The branch has moved, so stop is not called any more: a failure from here on is reported, but
  // the move stays. The lock is released even when the restore failed.
  rc = rebaseRestoreBranchState(rebase->db, rebase->branch);
  unlock(rebase);
  if (rc == SQLITE_OK) rc = vaskmereVcSealEnclosingTxn(rebase->db);
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(rebase->context, rc, sqlite3_errstr(rc));
  *message = sqlite3_mprintf("Successfully rebased and updated refs/heads/%s", rebase->branch);
  if (*message == nullptr) return vaskmereResultErrorCode(rebase->context, SQLITE_NOMEM);
  return SQLITE_OK;
}

}  // namespace

int vaskmereRebaseLinearReplay(sqlite3* db, sqlite3_context* context, const char* upstreamText, char** message) {
  *message = nullptr;
  ProllyHash upstream{};
  ProllyHash* replay = nullptr;
  int32_t replayCount = 0;
  if (!checkLinear(context, db, upstreamText, &upstream, &replay, &replayCount)) {
    sqlite3_free(replay);
    if (vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint) {
      (void)sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    return SQLITE_ERROR;
  }
  ProllyBtree* p = mainProllyBtree(db);
  // A copy, because the session's own branch name changes with the switch to the working branch.
  char* branch = copyOwnedString(sessionBranchName(p));
  LinearRebase rebase{db, context, branch, rebaseWorkingBranchName(branch), p->session.head, {}, upstream, {}};
  int rc = SQLITE_NOMEM;
  if (branch != nullptr && rebase.working != nullptr) {
    rc = runLinear(&rebase, replay, replayCount, message);
  } else {
    vaskmereResultErrorCode(context, rc);
  }
  // Shared by success and failure; the pointers that were not set are null, which sqlite3_free
  // accepts.
  sqlite3_free(replay);
  sqlite3_free(branch);
  sqlite3_free(rebase.working);
  sqlite3_free(rebase.commitMessage);
  sqlite3_free(rebase.mergeMessage);
  return rc;
}
