/*
 * Runs an interactive rebase as three separate calls that hand over to each other through the
 * session's persisted rebase state and the plan table. Start makes its checks, creates the working
 * branch at the upstream, switches to it, then writes the plan and the state and seals the
 * transaction. Continue and abort both adopt the persisted state, copy the branch names out of the
 * session and claim the end of the rebase before they change anything. After its claim, continue
 * replays the plan and moves the rebased branch under expected refs, and a failure is sent to a
 * recovery chosen by its result code.
 */
#include "merge/rebase_interactive.h"

#include <strings.h>

#include <cstring>

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/refs/refs_operations.h"
#include "merge/merge_outcomes.h"
#include "merge/rebase_busy_retry.h"
#include "merge/rebase_plan.h"
#include "merge/rebase_refs.h"
#include "merge/rebase_replay_plan.h"
#include "merge/rebase_replay_set.h"
#include "merge/rebase_session.h"
#include "vc/branch_switch.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/refs_transaction.h"
#include "vc/session_revision.h"
#include "vc/uncommitted_changes.h"

namespace {

constexpr const char* kNoRebase = "no rebase in progress";
constexpr const char* kRecoveryFailed =
    "rebase recovery failed \xE2\x80\x94 pre-rebase state may not have been fully restored";
constexpr const char* kWorkingBranchExists = "rebase working branch already exists";
// Longest name in bytes that a start accepts for the current and for the default branch: 63 bytes
// pass, 64 are refused before the rebase state is written.
constexpr size_t kMaxStateName = 63;

// Sets the SQL engine's text for the code as the call's error.
void resultEngineError(sqlite3_context* context, int rc) { vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc)); }

void resultError(sqlite3_context* context, int rc, const char* message) {
  vaskmereResultErrorCode(context, rc, message);
}

// The code passed here is that of the recovery step that failed, not of the failure that made
// recovery necessary.
void rebaseResultRecoveryFailure(sqlite3_context* context, int rc) { resultError(context, rc, kRecoveryFailed); }

// An owned text that frees itself.
struct OwnedText {
  // Null, or memory from SQLite's allocator; sqlite3_free takes null, so the destructor needs no
  // test.
  char* text = nullptr;
  OwnedText() = default;
  explicit OwnedText(char* owned) : text(owned) {}
  // Copying is off because two objects holding one pointer would free it twice.
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() { sqlite3_free(text); }
  // Frees the old text before it takes the new one, so it must not be given the pointer it already
  // holds.
  void reset(char* owned) {
    sqlite3_free(text);
    text = owned;
  }
};

// The names a running rebase is known by.
struct RebaseNames {
  // rebased is the branch that continue moves, returned the one whose working state the session
  // gets back at the end. working is not stored in the session: copyActiveNames derives it from
  // the rebased name.
  OwnedText rebased;
  OwnedText returned;
  OwnedText working;
};

// The plan in memory, freed with the object.
struct LoadedPlan {
  // Filled by rebaseLoadPlan. Every row owns its action and message, so the rows are freed through
  // rebaseFreePlan, which also takes the null of a plan that was not loaded.
  RebasePlanRow* rows = nullptr;
  int32_t count = 0;
  LoadedPlan() = default;
  LoadedPlan(const LoadedPlan&) = delete;
  LoadedPlan& operator=(const LoadedPlan&) = delete;
  ~LoadedPlan() { rebaseFreePlan(rows, count); }
};

// Copies the session's rebase names after an adoption; false when the session has no active
// rebase with both names.
int copyActiveNames(ProllyBtree* p, RebaseNames* names, bool* active) {
  // Bit 0 of rebaseState marks a running rebase; a start stores 1 or 3, and both have it set. A
  // session without a rebase gives SQLITE_OK with *active false, so the caller has to look at
  // both.
  const ProllySession& session = p->session;
  *active = (session.work.rebaseState & 1) && session.rebaseBranch1 != nullptr && session.rebaseBranch2 != nullptr;
  if (!*active) return SQLITE_OK;
  // Copies are needed because replayClaimedPlan resets the session's rebase state, names included,
  // while later steps still use these names.
  names->rebased.reset(copyOwnedString(session.rebaseBranch1));
  names->returned.reset(copyOwnedString(session.rebaseBranch2));
  names->working.reset(rebaseWorkingBranchName(session.rebaseBranch1));
  // One test covers the three allocations; a copy that did succeed is freed by its owner.
  const bool copied =
      names->rebased.text != nullptr && names->returned.text != nullptr && names->working.text != nullptr;
  return copied ? SQLITE_OK : SQLITE_NOMEM;
}

// Adoption and the names, as continue and abort begin. False when the call's result is set.
bool adoptRebase(sqlite3_context* context, sqlite3* db, RebaseNames* names) {
  const int rc = rebaseAdoptPersistedRebase(db);
  // SQLITE_DONE is not a failure of the engine here, so it gets the plain wording instead of
  // sqlite3_errstr's text.
  if (rc == SQLITE_DONE) return resultError(context, SQLITE_ERROR, kNoRebase), false;
  if (rc != SQLITE_OK) return resultEngineError(context, rc), false;
  bool active = false;
  const int copied = copyActiveNames(mainProllyBtree(db), names, &active);
  // copyActiveNames has no other failing code than SQLITE_NOMEM, so after this test only the
  // question of an active rebase is left.
  if (copied == SQLITE_NOMEM) return resultError(context, SQLITE_NOMEM, "out of memory"), false;
  if (!active) return resultError(context, SQLITE_ERROR, kNoRebase), false;
  return true;
}

// ---- start ----

struct StartNames {
  // current and returned are borrowed: from the session and the refs while checkStart runs, then
  // from the copies that vaskmereRebaseInteractiveStart makes before the checkout. Only working is
  // owned here.
  const char* current;
  const char* returned;
  OwnedText working;
};

// Steps 1 to 8 of a start: every check before anything changes. False when the call's result is set.
bool checkStart(sqlite3_context* context, sqlite3* db, const char* upstreamText, ProllyHash* upstream,
                ProllyHash** replay, int32_t* replayCount, StartNames* names, uint8_t* flags) {
  // The caller frees *replay on either answer, because checks that come after the collection can
  // still fail with the array filled.
  ProllyBtree* p = mainProllyBtree(db);
  if (p->session.work.rebaseState & 1) {
    return resultError(context, SQLITE_ERROR, "rebase already in progress; use --continue or --abort"), false;
  }
  if (const int rc = vaskmereEnsureWriteTxnAndSavepoints(db); rc != SQLITE_OK)
    return resultEngineError(context, rc), false;
  int changed = 0;
  if (const int rc = vaskmereHasUncommittedChanges(db, &changed); rc != SQLITE_OK) {
    return resultEngineError(context, rc), false;
  }
  if (changed) return resultError(context, SQLITE_ERROR, "cannot start a rebase with uncommitted changes"), false;
  // An empty hash counts as not found too, and the resolver's own code is dropped in favour of one
  // message that names the text the user gave.
  if (vaskmereResolveRef(db, upstreamText, upstream) != SQLITE_OK || prollyHashIsEmpty(upstream)) {
    return vaskmereResultErrorf(context, "branch not found: %s", upstreamText), false;
  }
  if (prollyHashIsEmpty(&p->session.head))
    return resultError(context, SQLITE_ERROR, "no commits on current branch"), false;
  if (const int rc = vaskmereRebaseCollectReplaySet(db, p->session.head, *upstream, replay, replayCount);
      rc != SQLITE_OK) {
    return resultEngineError(context, rc), false;
  }
  if (*replayCount == 0) return resultError(context, SQLITE_ERROR, "didn't identify any commits!"), false;
  ChunkStore* store = &p->pStore->chunkStore;
  names->current = sessionBranchName(p);
  names->working.reset(rebaseWorkingBranchName(names->current));
  if (names->working.text == nullptr) return resultError(context, SQLITE_NOMEM, "out of memory"), false;
  if (std::strlen(names->current) > kMaxStateName) {
    return resultError(context, SQLITE_ERROR,
                       "cannot start interactive rebase: current branch name exceeds the 63-byte persisted-state "
                       "limit"),
           false;
  }
  // Has to run before the lookup below: a leftover branch that can be removed must not block the
  // start, while one that is still found afterwards does.
  if (const int rc = rebaseRemoveStaleWorkingBranch(db, names->working.text); rc != SQLITE_OK) {
    return resultEngineError(context, rc), false;
  }
  // Read after the removal: a refs transaction replaces the refs' strings.
  names->returned = store->refs.defaultBranch != nullptr ? store->refs.defaultBranch : prolly::kDefaultBranchName;
  ProllyHash existing{};
  // Only whether the lookup succeeds matters; the hash it fills in is not read.
  if (chunkStoreFindBranch(store, names->working.text, &existing) == SQLITE_OK) {
    return resultError(context, SQLITE_ERROR, kWorkingBranchExists), false;
  }
  bool dirty = false;
  if (const int rc = rebaseBranchHasUncommittedWork(db, names->returned, &dirty); rc != SQLITE_OK) {
    return resultEngineError(context, rc), false;
  }
  // Both flag values keep bit 0, the mark of a running rebase. The value 2 is added when the
  // default branch has uncommitted work or does not stand at the upstream: clean and at the
  // upstream gives 1, while dirty, at another commit or not found gives 3.
  ProllyHash defaultTip{};
  const bool atUpstream =
      chunkStoreFindBranch(store, names->returned, &defaultTip) == SQLITE_OK && defaultTip == *upstream;
  *flags = dirty || !atUpstream ? 3 : 1;
  // The default branch's name is only read after the stale branch is removed, so its length can't
  // be tested together with the current name's above.
  if (std::strlen(names->returned) > kMaxStateName) {
    return resultError(context, SQLITE_ERROR,
                       "cannot start interactive rebase: default branch name exceeds the 63-byte persisted-state "
                       "limit"),
           false;
  }
  return true;
}

// Steps 9 to 11 once the working branch exists; the message (may be null) of a failing step.
int writeStartedRebase(sqlite3* db, const StartNames& names, const ProllyHash* replay, int32_t replayCount,
                       const ProllyHash& preCatalog, const ProllyHash& preHead, uint8_t flags, const char** message) {
  // The checkout comes first so that the plan table and the rebase state are written on the
  // working branch and not on the branch being rebased.
  int rc = checkoutBranchForRebase(db, names.working.text, &preCatalog, false);
  if (rc != SQLITE_OK) return rc;
  if ((rc = rebaseCreateAndPopulatePlanTable(db, replay, replayCount)) != SQLITE_OK) {
    *message = "failed to create vask_rebase table";
    return rc;
  }
  // These values are what continue reads back: preCatalog as rebaseCommit1 and preHead as
  // rebaseCommit2. The state is set in the session, then persisted with the working set, and only
  // then sealed, so a later call can adopt it.
  rc = vaskmereSetSessionRebaseState(db, flags, &preCatalog, &preHead, names.current, names.returned);
  if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db, nullptr);
  if (rc == SQLITE_OK) rc = vaskmereVcSealBranchStyleTxn(db);
  return rc;
}

// ---- continue ----

// Steps 2 to 4: the plan checked and loaded. SQLITE_OK; else the code with *message set when the
// failure has words of its own.
int readPlan(sqlite3* db, LoadedPlan* plan, OwnedText* message) {
  (void)sqlite3_exec(db, "SELECT 1 FROM main.vask_rebase LIMIT 0", nullptr, nullptr, nullptr);
  // The plan passes three checks: the table's schema here, the commit hashes while the rows are
  // loaded, and the action words last. Loading sets no message, so its failure ends in
  // genericEnd's wording.
  int rc = vaskmereValidateRebasePlanTable(db, &message->text);
  if (rc != SQLITE_OK) return rc;
  if ((rc = rebaseLoadPlan(db, &plan->rows, &plan->count)) != SQLITE_OK) return rc;
  // A failure here comes before the claim, so the plan table stays and the user can correct it and
  // continue again.
  return rebaseCheckPlanActions(plan->rows, plan->count, &message->text);
}

// Steps 6 to 9 after the claim: the replay and the final move.
int replayClaimedPlan(sqlite3* db, const LoadedPlan& plan, const RebaseNames& names, const ProllyHash& preHead,
                      ProllyHash* finalCatalog) {
  // The rows are in memory by now. The table has to go before the catalog is flushed below, or it
  // would be among the tables that the replay builds on.
  int rc = rebaseRetryDbOp(db, rebaseDropPlan);
  if (rc == SQLITE_OK) rc = vaskmereVcSealBranchStyleTxn(db);
  // The seal ended the transaction that dropped the plan, so the replay needs a write transaction
  // of its own.
  if (rc == SQLITE_OK) rc = rebaseRetryDbOp(db, vaskmereEnsureWriteTxnAndSavepoints);
  if (rc == SQLITE_OK) rc = rebaseRefreshWorkingRefs(db);
  ProllyHash catalog{};
  if (rc == SQLITE_OK) rc = vaskmereFlushCatalogToHash(db, &catalog);
  // catalog and head are both input and output of each group: one group's result is the base on
  // which the next is replayed.
  ProllyHash head = mainProllyBtree(db)->session.head;
  // The header has no increment because the body moves i: a dropped row by one, a group by writing
  // the next index through its last argument. For the plan drop, pick the first pass only takes i
  // from 0 to 1, and the group call then starts at 1.
  for (int32_t i = 0; rc == SQLITE_OK && i < plan.count;) {
    // rebaseCheckPlanActions let the plan through, so no action is null here.
    if (std::strcmp(plan.rows[i].action, "drop") == 0) {
      ++i;
      continue;
    }
    rc = rebaseReplayPlanGroup(db, plan.rows, plan.count, i, &catalog, &head, &i);
  }
  if (rc != SQLITE_OK) return rc;
  // The branch was left clean when the rebase started; rows another connection wrote to it since
  // would be written over by the clean working set it gets now.
  bool changed = false;
  if ((rc = rebaseBranchHasUncommittedWork(db, names.rebased.text, &changed)) != SQLITE_OK) return rc;
  // SQLITE_BUSY makes endAfterClaim call rebaseRestoreInProgress with the loaded plan instead of
  // the cleanup that other codes get.
  if (changed) return SQLITE_BUSY;
  *finalCatalog = catalog;
  RebaseFinalizeRefs request{names.rebased.text, names.working.text, preHead, head, catalog};
  // The move needs the rebased branch still at preHead and the working branch at the last replayed
  // head. If either moved in the meantime the call fails and the other connection's commits are
  // not overwritten.
  const VaskmereRefsExpectation expected[] = {{names.rebased.text, &preHead}, {names.working.text, &head}};
  rc = rebaseRetryDbOp(
      db, [&](sqlite3* c) { return vaskmereMutateRefsExpected(c, expected, 2, rebaseFinalizeContinueRefs, &request); });
  if (rc != SQLITE_OK) return rc;
  // The refs have moved, so the rest only puts the session right. The order counts: the state is
  // cleared and persisted first, then the session checks out the rebased branch, and only after
  // that is the working branch deleted, since the session must not stand on it. Last comes the
  // return to the default branch.
  rc = vaskmereSetSessionRebaseState(db, 0, nullptr, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = rebasePersistWorkingSet(db);
  if (rc == SQLITE_OK) {
    rc = rebaseRetryDbOp(db,
                         [&](sqlite3* c) { return checkoutBranchForRebase(c, names.rebased.text, &catalog, false); });
  }
  if (rc == SQLITE_OK) rc = rebaseDeleteWorkingBranch(db, names.working.text);
  if (rc == SQLITE_OK) rc = rebaseRetryBranchOp(db, rebaseRestoreReturnBranchWorkingState, names.returned.text);
  if (rc == SQLITE_OK) rc = rebasePersistWorkingSet(db);
  if (rc == SQLITE_OK) rc = rebaseRetryDbOp(db, vaskmereVcSealBranchStyleTxn);
  return rc;
}

// Step 12: a failure before the claim.
void genericEnd(sqlite3_context* context, sqlite3* db, const RebaseNames& names, int rc) {
  // Reloads the stored working set to see whether the rebase still exists, as another connection
  // may have ended it. If it is gone, or can't be loaded, the answer is that no rebase is in
  // progress, whatever code led here.
  const int reloaded = rebaseRetryBranchOp(db, vaskmereLoadWorkingSet, names.working.text);
  const ProllyBtree* p = mainProllyBtree(db);
  const bool active = reloaded == SQLITE_OK && p != nullptr && (p->session.work.rebaseState & 1);
  if (rc == SQLITE_NOTFOUND || !active) return resultError(context, SQLITE_ERROR, kNoRebase);
  resultError(context, rc, "rebase failed");
}

// Step 11: a failure after the claim.
void endAfterClaim(sqlite3_context* context, sqlite3* db, const LoadedPlan& plan, const RebaseNames& names,
                   const ProllyHash& preCatalog, const ProllyHash& preHead, int rc) {
  // The code picks the recovery: SQLITE_CONSTRAINT, the replay's conflicts, aborts the rebase;
  // SQLITE_BUSY puts it back in progress with its plan; the rest removes the working branch and
  // returns the session.
  if (rc == SQLITE_CONSTRAINT) {
    // Only this result decides between the two texts below; that of the seal is ignored.
    const int aborted = rebaseAbortConflictedContinue(db, names.rebased.text, names.returned.text, names.working.text);
    (void)vaskmereVcSealTopLevelSavepointTxn(db);
    if (aborted != SQLITE_OK) return rebaseResultRecoveryFailure(context, aborted);
    return resultError(context, SQLITE_ERROR, "data conflicts from rebase \xE2\x80\x94 rebase has been aborted");
  }
  if (rc == SQLITE_BUSY) {
    const int restored = rebaseRestoreInProgress(db, plan.rows, plan.count, preCatalog, preHead, names.rebased.text,
                                                 names.returned.text);
    if (restored != SQLITE_OK) return rebaseResultRecoveryFailure(context, restored);
    return vaskmereResultErrorf(context, "rebase aborted due to changes in branch %s", names.rebased.text);
  }
  int cleaned = rebaseCleanupAfterClaim(db, names.rebased.text, names.working.text);
  if (mainProllyBtree(db) != nullptr) {
    // The return is tried even when the cleanup failed, so that the session does not stay on the
    // working branch; the first failure is the one reported.
    const int returned = rebaseRetryBranchOp(db, rebaseRestoreReturnBranchWorkingState, names.returned.text);
    if (cleaned == SQLITE_OK) cleaned = returned;
  }
  if (cleaned != SQLITE_OK) return rebaseResultRecoveryFailure(context, cleaned);
  resultError(context, SQLITE_ERROR, "rebase failed \xE2\x80\x94 branch restored to pre-rebase state");
}

}  // namespace

void vaskmereRebaseInteractiveStart(sqlite3_context* context, sqlite3* db, const char* upstreamText) {
  ProllyBtree* p = mainProllyBtree(db);
  ProllyHash upstream{};
  ProllyHash* replay = nullptr;
  int32_t replayCount = 0;
  StartNames names{};
  uint8_t flags = 1;
  if (!checkStart(context, db, upstreamText, &upstream, &replay, &replayCount, &names, &flags)) {
    // The array may be filled already when a later check fails, and it is still null when an
    // earlier one does; both can be freed.
    sqlite3_free(replay);
    return;
  }
  // Read before the checkout, after which session.head is the working branch's. It is the head
  // that the rebased branch must still have when continue moves it.
  const ProllyHash preHead = p->session.head;
  // The session's names change with the checkout; keep copies.
  OwnedText current(copyOwnedString(names.current));
  OwnedText returned(copyOwnedString(names.returned));
  names.current = current.text;
  names.returned = returned.text;
  ProllyHash preCatalog{};
  ProllyHash upstreamCatalog{};
  int rc = current.text != nullptr && returned.text != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  if (rc == SQLITE_OK) rc = vaskmereFlushCatalogToHash(db, &preCatalog);
  if (rc == SQLITE_OK) rc = vaskmereCommitCatalogHash(db, &upstream, &upstreamCatalog);
  if (rc != SQLITE_OK) {
    sqlite3_free(replay);
    return resultEngineError(context, rc);
  }
  RebaseWorkingBranchRefs created{names.working.text, upstream, upstreamCatalog};
  // A null hash expects the branch to be absent, so a working branch that another connection
  // created after checkStart looked makes the call fail instead of being replaced.
  const VaskmereRefsExpectation absent[] = {{names.working.text, nullptr}};
  rc = vaskmereMutateRefsExpected(db, absent, 1, rebaseCreateWorkingBranchRefs, &created);
  if (rc != SQLITE_OK) {
    sqlite3_free(replay);
    // Both codes are taken to mean that the other connection was first, so the user gets the same
    // words as from checkStart.
    if (rc == SQLITE_CONSTRAINT || rc == SQLITE_BUSY) return resultError(context, SQLITE_ERROR, kWorkingBranchExists);
    return resultEngineError(context, rc);
  }
  const char* message = nullptr;
  rc = writeStartedRebase(db, names, replay, replayCount, preCatalog, preHead, flags, &message);
  sqlite3_free(replay);
  if (rc != SQLITE_OK) {
    // The working branch exists already, so a failed start has to take it away again and bring the
    // session back. If that fails too, its error is reported in place of the first one.
    const int discarded = rebaseDiscardWorkingBranch(db, names.current, names.working.text);
    if (discarded != SQLITE_OK) return resultEngineError(context, discarded);
    return message != nullptr ? resultError(context, rc, message) : resultEngineError(context, rc);
  }
  // The session now shows another branch's tables, so statements and schemas prepared against the
  // previous ones must not be used further.
  expireStatementsAndSchemas(db);
  char* started = sqlite3_mprintf(
      "interactive rebase started on branch %s; adjust the rebase plan in the vask_rebase table, then continue "
      "rebasing by calling vask_rebase('--continue')",
      names.working.text);
  // SQLITE_TRANSIENT makes SQLite copy the text, which is why it can be freed right after. Without
  // memory for the full text the start still counts as a success, with a shorter one.
  sqlite3_result_text(context, started != nullptr ? started : "interactive rebase started", -1, SQLITE_TRANSIENT);
  sqlite3_free(started);
}

void vaskmereRebaseInteractiveContinue(sqlite3_context* context, sqlite3* db) {
  RebaseNames names;
  if (!adoptRebase(context, db, &names)) return;
  const ProllyBtree* p = mainProllyBtree(db);
  // Taken by value before the replay, which resets the session's rebase state; the recovery paths
  // still need both.
  const ProllyHash preCatalog = p->session.work.rebaseCommit1;
  const ProllyHash preHead = p->session.work.rebaseCommit2;
  LoadedPlan plan;
  OwnedText message;
  int rc = readPlan(db, &plan, &message);
  if (rc != SQLITE_OK && message.text != nullptr) return resultError(context, rc, message.text);
  // The dividing line of this function: failures up to here leave the plan as it is and go to
  // genericEnd, failures after it have something to undo and go to endAfterClaim.
  if (rc == SQLITE_OK) rc = rebaseClaimActiveEndKeepingLock(db, names.working.text);
  if (rc == SQLITE_DONE) return resultError(context, SQLITE_ERROR, kNoRebase);
  if (rc != SQLITE_OK) return genericEnd(context, db, names, rc);
  // Covers the store lock that the claim kept. A local's destructor runs after the return
  // expression, so the lock is held through endAfterClaim's recovery as well.
  const HeldStoreLock held(&mainProllyBtree(db)->pStore->chunkStore);
  ProllyHash finalCatalog{};
  rc = replayClaimedPlan(db, plan, names, preHead, &finalCatalog);
  if (rc != SQLITE_OK) return endAfterClaim(context, db, plan, names, preCatalog, preHead, rc);
  char* done = sqlite3_mprintf("Successfully rebased and updated refs/heads/%s", names.rebased.text);
  sqlite3_result_text(context, done != nullptr ? done : "Successfully rebased", -1, SQLITE_TRANSIENT);
  sqlite3_free(done);
}

void vaskmereRebaseInteractiveAbort(sqlite3_context* context, sqlite3* db) {
  RebaseNames names;
  if (!adoptRebase(context, db, &names)) return;
  // Claimed before anything is dropped, so that an abort and a continue on two connections can't
  // both end the same rebase.
  int rc = rebaseClaimActiveEndRetry(db, names.working.text);
  if (rc == SQLITE_DONE) return resultError(context, SQLITE_ERROR, kNoRebase);
  if (rc != SQLITE_OK) return rebaseResultRecoveryFailure(context, rc);
  if ((rc = rebaseDropPlan(db)) != SQLITE_OK) return rebaseResultRecoveryFailure(context, rc);
  rc = rebaseCleanupAfterClaim(db, names.rebased.text, names.working.text);
  // From here on each step is tried even after a failure and rc keeps the first error. Stopping
  // early could leave the session on the working branch or the transaction unsealed.
  if (mainProllyBtree(db) != nullptr) {
    const int returned = rebaseRetryBranchOp(db, rebaseRestoreReturnBranchWorkingState, names.returned.text);
    if (rc == SQLITE_OK) rc = returned;
  }
  const int persisted = rebasePersistWorkingSet(db);
  if (rc == SQLITE_OK) rc = persisted;
  const int sealed = rebaseRetryDbOp(db, vaskmereVcSealBranchStyleTxn);
  if (rc == SQLITE_OK) rc = sealed;
  if (rc != SQLITE_OK) return rebaseResultRecoveryFailure(context, rc);
  sqlite3_result_text(context, "Interactive rebase aborted", -1, SQLITE_STATIC);
}
