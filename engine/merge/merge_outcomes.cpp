/*
 * Loads the commits a merge works on and carries out its clean endings: a fast-forward, a result
 * left uncommitted, or a merge commit. The endings share one pattern: confirm or compare the
 * branch head, store the new state, seal the enclosing transaction, and only then drop the saved
 * session state and answer. Until that seal succeeds, a failure goes through failRestoring, which
 * puts the saved state back and sets the error. The constraint check runs between installing a
 * result and choosing its ending.
 */
#include "merge/merge_outcomes.h"

#include <cstring>

#include "btree/branch_state.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "merge/verify_constraints.h"
#include "objects/hash_text.h"
#include "vc/branch_advance.h"
#include "vc/branch_head.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/per_table_modules.h"
#include "vc/sql_registration.h"

namespace {

// Counted in bytes, not characters, and applied to given and generated commit messages alike.
constexpr int kMessageLimit = 255;

const char* currentBranch(const ProllyBtree* p) {
  return p->session.branchName != nullptr ? p->session.branchName : kDefaultBranchName;
}

void answerHash(sqlite3_context* context, const ProllyHash& hash) {
  char text[kHashTextLength + 1];
  vaskmereHashToHex(hash, text);
  sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
}

// A failure after the state was saved: the state goes back, and the call reports the peer-busy
// text for a lost race, the message when one is given, else the code's own text.
int failRestoring(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state, int rc,
                  const char* message = nullptr) {
  // The code that comes back from the restore replaces the original one and decides which error is
  // reported.
  rc = vaskmereRestoreTxnStateOnFailure(db, state, rc);
  if (rc == SQLITE_BUSY) {
    vaskmereCmdResultPeerBranchBusy(context, "merge");
    return rc;
  }
  return vaskmereResultErrorCode(context, rc, message);
}

// The commit is durable: the tables it holds get their per-table modules.
void registerTablesOf(sqlite3* db, const ProllyHash& commit, const ProllyHash& catalog) {
  ProllyHash registered = catalog;
  vaskmereRegisterAfterDurableCommit(db, commit, vaskmereRegisterPerTableModulesOfCatalog, &registered);
}

}  // namespace

// Only a BEGIN that succeeded here sets begun_, so a transaction the caller had open is never
// rolled back by abandon.
int MergeCommandTxn::open() {
  if (sqlite3_get_autocommit(db_) == 0) return SQLITE_OK;
  const int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  begun_ = rc == SQLITE_OK;
  return rc;
}

// Can be called repeatedly: failFullMerge calls it and the destructor does so again. The
// autocommit test covers a transaction that a seal has already committed, where a ROLLBACK would
// fail.
void MergeCommandTxn::abandon() {
  if (begun_ && sqlite3_get_autocommit(db_) == 0) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  begun_ = false;
}

// With limit 255 and a two-byte character at offsets 254 and 255, text[255] is a continuation
// byte, so length steps back to 254. There the lead byte ends the loop, and the copy holds bytes 0
// to 253, without half a character.
char* mergeCutText(const char* text, int limit) {
  int length = static_cast<int>(std::strlen(text));
  if (length > limit) {
    length = limit;
    // Back over the continuation bytes of a character the cut would split.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length--;
  }
  return sqlite3_mprintf("%.*s", length, text);
}

// Stops at the first commit that fails to load. The catalog hashes of ours and theirs are written
// only when all three loads succeeded.
int mergeRefLoadCatalogs(sqlite3* db, const ProllyHash& oursHead, const ProllyHash& theirsHead,
                         const ProllyHash& baseCommit, VaskmereCommit* ours, VaskmereCommit* theirs,
                         ProllyHash* oursCatalog, ProllyHash* theirsCatalog, ProllyHash* baseCatalog,
                         const char** message) {
  *message = nullptr;
  int rc = vaskmereLoadCommit(db, &oursHead, ours);
  if (rc != SQLITE_OK) {
    *message = "failed to load our commit";
    return rc;
  }
  rc = vaskmereLoadCommit(db, &theirsHead, theirs);
  if (rc != SQLITE_OK) {
    *message = "failed to load their commit";
    return rc;
  }
  VaskmereCommit base{};
  rc = vaskmereLoadCommit(db, &baseCommit, &base);
  *baseCatalog = base.catalog;
  // The base commit is needed only for its catalog hash, copied out just above. Clearing it before
  // the check frees it on success and on failure.
  vaskmereCommitClear(&base);
  if (rc != SQLITE_OK) {
    *message = "failed to load ancestor";
    return rc;
  }
  *oursCatalog = ours->catalog;
  *theirsCatalog = theirs->catalog;
  return SQLITE_OK;
}

// Both commits are loaded just for their catalog hashes: ours' to confirm the stored working
// tables, theirs' to become the new tables. No rows are merged, since ours is itself the ancestor.
// Plain and squash runs differ in what is stored after the switch, and both answer theirs' hash.
int mergeFastForward(sqlite3* db, sqlite3_context* context, ChunkStore* store, const ProllyHash& oursHead,
                     const ProllyHash& theirsHead, bool squash) {
  ProllyBtree* p = mainProllyBtree(db);
  VaskmereCommit ours{};
  VaskmereCommit theirs{};
  int rc = vaskmereLoadCommit(db, &oursHead, &ours);
  if (rc == SQLITE_OK) rc = vaskmereLoadCommit(db, &theirsHead, &theirs);
  const ProllyHash oursCatalog = ours.catalog;
  const ProllyHash catalog = theirs.catalog;
  vaskmereCommitClear(&ours);
  vaskmereCommitClear(&theirs);
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc, "failed to load commit");
  // Asked before the command's own transaction opens: only the caller's may have undone stored work.
  const bool outsideTransaction = sqlite3_get_autocommit(db) != 0;
  MergeCommandTxn txn(db);
  rc = txn.open();
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
  VaskmereTxnState state;
  rc = vaskmereSaveTxnState(db, &state);
  // Nothing has been saved that could be restored yet; the destructor of txn takes back a BEGIN
  // made above.
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
  // Nothing of the branch changes before it is confirmed clean; no other writer commits from then
  // until it moved or everything is back. Inside a transaction its writer lock has kept them out
  // since the command read the working tables, and the stored ones may hold work it undid.
  rc = outsideTransaction ? vaskmereRefreshAndConfirmWorkingHead(db, store, &oursHead, oursCatalog)
                          : vaskmereRefreshAndConfirmHead(db, store, &oursHead);
  // The lock guard is created only after this check, because a failed confirmation leaves no lock
  // level for it to release.
  if (rc != SQLITE_OK) return failRestoring(db, context, &state, rc);
  const HeldStoreLock held(store);
  rc = vaskmereSwitchCatalog(db, &catalog);
  if (rc == SQLITE_OK && squash) {
    // A squash takes over theirs' tables but leaves the branch on ours' commit, so the head is
    // confirmed once more instead of advanced.
    rc = vaskmereSetSessionStaged(db, &catalog);
    if (rc == SQLITE_OK) rc = vaskmereRefreshAndConfirmHead(db, store, &oursHead);
    if (rc == SQLITE_OK) {
      rc = vaskmerePersistWorkingSetWithHash(db, &catalog);
      // Gives back only the level taken by the second confirmation, whatever the store step
      // returned; the guard still holds the first one.
      chunkStoreUnlock(store);
    }
  } else if (rc == SQLITE_OK) {
    // The stored working state is pointed at theirs' catalog and commit first. The branch is then
    // moved from ours to theirs by a comparison with the expected old head, so a branch that moved
    // elsewhere is not overwritten.
    rc = vaskmereUpdateBranchWorkingState(db, currentBranch(p), &catalog, &theirsHead);
    if (rc == SQLITE_OK) {
      rc = vaskmereCompareAndAdvanceBranch(db, &oursHead, &theirsHead, &catalog, &catalog,
                                           vaskmereCallerUsesTablesAfter(context));
    }
  }
  if (rc == SQLITE_OK) rc = vaskmereVcSealEnclosingTxn(db);
  if (rc != SQLITE_OK) return failRestoring(db, context, &state, rc);
  vaskmereTxnStateClear(&state);
  // A squash has advanced no branch to a commit, so there is nothing to register for it.
  if (!squash) registerTablesOf(db, theirsHead, catalog);
  answerHash(context, theirsHead);
  return SQLITE_OK;
}

// Begins a transaction only in autocommit. In one that is already open, such as the one a full
// merge opens, the violations join it and its owner decides whether they are kept.
int mergeRefDetectConstraintViolations(sqlite3* db, const ProllyHash& baseCatalog, int32_t* violationCount,
                                       char** message) {
  *violationCount = 0;
  const bool begun = sqlite3_get_autocommit(db) != 0;
  if (begun) {
    const int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  int rc = vaskmereDetectConstraintViolationsFiltered(db, &baseCatalog, nullptr, 0, 1, violationCount, false, message);
  if (begun) {
    const int ended = sqlite3_exec(db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    // A failing COMMIT is reported only when detection succeeded, so the detector's own error code
    // is not overwritten.
    if (rc == SQLITE_OK) rc = ended;
  }
  return rc;
}

// The merged tables are already installed and staged, so what remains is to record the merge,
// store the working set and seal. Without recordMerge, as for a squash, the session keeps no trace
// of where the changes came from.
int mergeRefLeaveUncommitted(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state, const ProllyHash& oursHead,
                             const ProllyHash& theirsHead, const ProllyHash& merged, const char* ref,
                             bool recordMerge) {
  ProllyBtree* p = mainProllyBtree(db);
  ChunkStore* store = &p->pStore->chunkStore;
  int rc = SQLITE_OK;
  if (recordMerge) {
    const ProllyHash none{};
    // This ending is reached only without conflicts, so none are recorded with the merge state.
    rc = vaskmereSetSessionMergeState(db, 1, &theirsHead, &none);
    if (rc == SQLITE_OK) rc = vaskmereSetSessionMergeSourceSpec(db, ref, &theirsHead);
  }
  if (rc == SQLITE_OK) rc = vaskmereRefreshAndConfirmHead(db, store, &oursHead);
  if (rc == SQLITE_OK) {
    rc = vaskmerePersistWorkingSetWithHash(db, &merged);
    // Unlocks inside this branch because only a successful confirmation has taken the level being
    // released.
    chunkStoreUnlock(store);
  }
  if (rc == SQLITE_OK) rc = vaskmereVcSealEnclosingTxn(db);
  if (rc != SQLITE_OK) return failRestoring(db, context, state, rc);
  vaskmereTxnStateClear(state);
  // No commit was made, so the answer is 0 and not a hash.
  sqlite3_result_int(context, 0);
  return SQLITE_OK;
}

// Stages the merged catalog, stores a commit for it, and then advances the branch from ours to
// that commit. The commit is stored before the branch refers to it, and a lost race in the advance
// restores the saved state.
int mergeRefCreateMergeCommit(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state,
                              const ProllyHash& oursHead, const ProllyHash& theirsHead, const ProllyHash& merged,
                              const char* ref, const char* message, bool recordMerge) {
  ProllyBtree* p = mainProllyBtree(db);
  int rc = vaskmereSetSessionStaged(db, &merged);
  if (rc != SQLITE_OK) return failRestoring(db, context, state, rc);
  char* text = nullptr;
  // An empty message counts as none and gets the generated text.
  if (message != nullptr && message[0] != '\0') {
    text = mergeCutText(message, kMessageLimit);
  } else {
    char* full = sqlite3_mprintf("Merge branch '%s' into %s", ref, currentBranch(p));
    // When the full text could not be built, text stays null and the check below reports the lack
    // of memory for both cases.
    if (full != nullptr) text = mergeCutText(full, kMessageLimit);
    sqlite3_free(full);
  }
  if (text == nullptr) return failRestoring(db, context, state, SQLITE_NOMEM);
  VaskmereCommitRequest request{};
  request.firstParent = oursHead;
  request.catalog = merged;
  request.message = text;
  request.furtherParents = &theirsHead;
  // The count decides whether theirs becomes a parent. With 0, as for a squash, the commit has
  // ours as its only parent although the pointer is set.
  request.furtherParentCount = recordMerge ? 1 : 0;
  ProllyHash commit;
  rc = vaskmereCreateAndStoreCommit(db, request, &commit);
  sqlite3_free(text);
  if (rc != SQLITE_OK) return failRestoring(db, context, state, rc, "failed to create merge commit");
  rc =
      vaskmereCompareAndAdvanceBranch(db, &oursHead, &commit, &merged, &merged, vaskmereCallerUsesTablesAfter(context));
  if (rc == SQLITE_OK) rc = vaskmereVcSealEnclosingTxn(db);
  if (rc != SQLITE_OK) return failRestoring(db, context, state, rc);
  vaskmereTxnStateClear(state);
  registerTablesOf(db, commit, merged);
  answerHash(context, commit);
  return SQLITE_OK;
}
