/*
 * Replays one change onto the current branch by merging three catalogs, checking the result and
 * committing it. The session state is saved first and a command transaction opened; only then is
 * the merge computed, the head confirmed, the merged catalog installed and the constraints
 * checked. Conflicts or violations leave through the shared command endings, while a result
 * without either becomes a commit that the branch is advanced to. The saved state and the
 * transaction run through all of this, and how a failure is undone depends on how far the call had
 * got.
 */
#include "merge/replay_apply.h"

#include <cstring>

#include "btree/branch_state.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "merge/catalog_merge.h"
#include "merge/conflict_tables.h"
#include "merge/merge_install.h"
#include "merge/merge_outcomes.h"
#include "merge/verify_constraints.h"
#include "objects/hash_text.h"
#include "vc/branch_advance.h"
#include "vc/branch_head.h"
#include "vc/cmd_endings.h"
#include "vc/cmd_txn.h"
#include "vc/merge_preconditions.h"
#include "vc/per_table_modules.h"
#include "vc/refs_transaction.h"
#include "vc/sql_registration.h"
#include "vc/txn_state.h"

const char* const kMergeNestedViolationsMessage =
    "Merge aborted: would have introduced constraint violations. The merge and the would-be violations have been "
    "rolled back with the enclosing savepoint, so vask_constraint_violations is empty. To inspect the violations, "
    "re-run the merge inside a plain BEGIN/COMMIT transaction (no SAVEPOINT) so the violations are preserved instead "
    "of rolled back.";

namespace {

constexpr int kReplayConstraint = SQLITE_CONSTRAINT;

// Owns the index names a merge hands back and frees them at scope end. Pass it by pointer, as a
// copy would free the same array twice.
struct NameList {
  char** names = nullptr;
  int32_t count = 0;
  ~NameList() { vaskmereFreeNameList(names, count); }
};

// Takes ownership of `message`: it is freed when there is no slot, otherwise it replaces the
// slot's earlier text. A null message therefore clears the slot, so a later merge without a text
// leaves none behind.
void handMessage(char** slot, char* message) {
  if (slot == nullptr) return sqlite3_free(message);
  sqlite3_free(*slot);
  *slot = message;
}

// A transaction that could not be opened: the branch's refs are put back at the expected head with
// ours' catalog as the working set.
int putRefsBack(sqlite3* db, const char* branch, const ProllyHash* expectedHead, const ProllyHash* ours, int rc) {
  MergeAbortContext abort{branch, expectedHead, ours};
  const VaskmereRefsExpectation expectation{branch, expectedHead};
  const int refs = vaskmereMutateRefsExpected(db, &expectation, 1, applyAbortRefs, &abort);
  // SQLITE_NOTFOUND from the refs does not count as a failure here, so the caller still sees why
  // the open failed; another refs error replaces `rc`.
  return refs != SQLITE_OK && refs != SQLITE_NOTFOUND ? refs : rc;
}

// A failure after the head was confirmed: the saved state goes back and the working set is stored
// with the saved working catalog. The restore's failure wins over `rc`.
int restoreAfterFailure(sqlite3* db, MergeCommandTxn* txn, VaskmereTxnState* state, int rc) {
  txn->abandon();
  // Copied before the restore and the clear, which both work on `state`, because the hash is still
  // needed afterwards.
  const ProllyHash working = state->working;
  const int restored = vaskmereRestoreTxnState(db, state);
  vaskmereTxnStateClear(state);
  if (restored != SQLITE_OK) return restored;
  // An empty hash means there is no saved working catalog to store. The result is dropped so that
  // the caller gets the original `rc`.
  if (!prollyHashIsEmpty(&working)) (void)vaskmerePersistWorkingSetWithHash(db, &working);
  return rc;
}

// Steps 5 and 6: the merged catalog becomes the working tables, staged and stored as the branch's
// working state.
int installReplay(sqlite3* db, ProllyBtree* p, const char* branch, ProllyHash* merged, NameList* reindex) {
  int rc = vaskmereSwitchCatalog(db, merged);
  if (rc == SQLITE_OK) rc = vaskmerePrimeSchemaCache(db);
  if (rc == SQLITE_OK && reindex->count > 0) rc = vaskmereReindexNamedIndexes(db, reindex->names, reindex->count);
  // Rebuilding indexes changes the tables after the merge computed its hash. The flush writes the
  // new hash over *merged, and the steps below, like the commit later, use that one; with the old
  // hash the rebuilt indexes would be missing from what is staged and stored.
  if (rc == SQLITE_OK) rc = vaskmereFlushBtreeCatalogToHash(p, merged);
  if (rc == SQLITE_OK) rc = vaskmereSwitchCatalog(db, merged);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionStaged(db, merged);
  if (rc == SQLITE_OK) rc = vaskmereUpdateBranchWorkingState(db, branch, merged, &p->session.head);
  return rc;
}

// Step 10.2: the head plus only the replayed change, from a second merge of the working result
// onto the head's catalog.
int separateFromWorkingChanges(sqlite3* db, const ProllyHash& ours, const ProllyHash& merged,
                               const ProllyHash& headCatalog, ProllyHash* toCommit, char** errorMessage) {
  NameList reindex;
  int32_t conflicts = 0;
  char* message = nullptr;
  // Ours serves as the ancestor, so one side contributes the replayed change and the other takes
  // the local edits back out. If row 1 was edited locally and row 2 by the replay, ours is {1',2},
  // merged {1',2'} and the head {1,2}, which gives {1,2'}.
  int rc = vaskmereMergeCatalogs(db, ours, merged, headCatalog, toCommit, &conflicts, &message, nullptr, nullptr, 0, 0,
                                 &reindex.names, &reindex.count, nullptr, nullptr);
  handMessage(errorMessage, message);
  // A conflict means the replayed change touches the same data as a local edit. Indexes left to
  // rebuild are refused too, since this catalog is only committed and not installed as tables
  // where they could be rebuilt.
  if (rc == SQLITE_OK && (conflicts > 0 || reindex.count > 0)) rc = kReplayConstraint;
  return rc;
}

}  // namespace

// Once the state is saved, each exit has to settle both `state` and `txn`: by a restore, by a
// clear, or by handing the state to one of the command endings. A new return in between must do
// the same.
int applyMergedCatalogAndCommit(sqlite3* db, sqlite3_context* context, const ProllyHash* base, const ProllyHash* ours,
                                const ProllyHash* theirs, const ProllyHash* expectedHead, const ProllyHash* headCatalog,
                                const char* message, int reverting, int detectNoop, int32_t* conflictCount,
                                int32_t* violationCount, char** errorMessage, char* resultText) {
  if (errorMessage != nullptr) {
    sqlite3_free(*errorMessage);
    *errorMessage = nullptr;
  }
  // The outputs are reset before anything can fail. Callers rely on this: SQLITE_OK with an empty
  // text means that an ending has already set the SQL result.
  resultText[0] = '\0';
  *conflictCount = 0;
  if (violationCount != nullptr) *violationCount = 0;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  const char* label = reverting ? "Revert" : "Cherry-pick";
  const char* branch = p->session.branchName != nullptr ? p->session.branchName : kDefaultBranchName;
  // Outside a transaction ours are the branch's stored working tables as the command read them.
  const bool outsideTransaction = sqlite3_get_autocommit(db) != 0;
  VaskmereTxnState state;
  int rc = vaskmereEnsureWriteTxnAndSavepoints(db);
  if (rc == SQLITE_OK) rc = vaskmereSaveTxnState(db, &state);
  if (rc != SQLITE_OK) return putRefsBack(db, branch, expectedHead, ours, rc);
  MergeCommandTxn txn(db);
  rc = txn.open();
  if (rc != SQLITE_OK) return vaskmereRestoreTxnStateOnFailure(db, &state, rc);

  ProllyHash merged{};
  int32_t conflicts = 0;
  NameList reindex;
  char* mergeMessage = nullptr;
  rc = vaskmereMergeCatalogs(db, *base, *ours, *theirs, &merged, &conflicts, &mergeMessage, nullptr, nullptr, reverting,
                             0, &reindex.names, &reindex.count, nullptr, nullptr);
  handMessage(errorMessage, mergeMessage);
  // The merged catalog has not been installed yet, so the saved state is only released here, not
  // restored.
  if (rc != SQLITE_OK) {
    txn.abandon();
    vaskmereTxnStateClear(&state);
    return rc;
  }
  // The merge worked from hashes read earlier, so the head is confirmed before anything is
  // installed. Outside a transaction the working tables the command read are confirmed as well.
  rc = outsideTransaction ? vaskmereRefreshAndConfirmWorkingHead(db, &p->pStore->chunkStore, expectedHead, *ours)
                          : vaskmereRefreshAndConfirmHead(db, &p->pStore->chunkStore, expectedHead);
  if (rc != SQLITE_OK) {
    txn.abandon();
    return vaskmereRestoreTxnStateOnFailure(db, &state, rc);
  }
  // Its scope covers the installation, the constraint check, the commit and the returns below.
  // Being declared after `txn`, it is destroyed before it.
  const HeldStoreLock held(&p->pStore->chunkStore);
  rc = installReplay(db, p, branch, &merged, &reindex);
  if (rc != SQLITE_OK) return restoreAfterFailure(db, &txn, &state, rc);

  int32_t violations = 0;
  char* detectMessage = nullptr;
  // Must follow the installation: the merged hash is not passed, so the check depends on the
  // tables the session now has.
  rc = vaskmereDetectConstraintViolationsFiltered(db, base, nullptr, 0, 1, &violations, false, &detectMessage);
  if (rc != SQLITE_OK) {
    rc = restoreAfterFailure(db, &txn, &state, rc);
    if (detectMessage != nullptr) sqlite3_result_error(context, detectMessage, -1);
    sqlite3_free(detectMessage);
    return rc;
  }
  *conflictCount = conflicts;
  const sqlite3_module* conflictRows = vaskmereConflictRowsModule();
  // The transaction is given up before the endings run, because they finish the command from the
  // saved state themselves.
  if (violations > 0 || conflicts > 0) txn.abandon();
  if (violations > 0) {
    if (violationCount != nullptr) *violationCount = violations;
    // The text for a nested savepoint goes only to the ending for violations alone; with conflicts
    // present as well, null is passed in its place.
    return conflicts == 0 ? vaskmereCmdFinishWithConstraintViolations(db, context, &state, label, true,
                                                                      kMergeNestedViolationsMessage)
                          : vaskmereCmdFinishWithConflictsAndConstraintViolations(db, context, &state, conflicts, label,
                                                                                  true, nullptr, conflictRows);
  }
  if (conflicts > 0) return vaskmereCmdFinishWithConflicts(db, context, &state, conflicts, label, true, conflictRows);

  // Two catalogs may result: `merged` for the working tables and `toCommit` for the commit. They
  // differ only when the head's catalog was given and is not ours; otherwise one hash serves both.
  ProllyHash toCommit = merged;
  const bool separate = headCatalog != nullptr && !(*headCatalog == *ours);
  if (separate) {
    rc = separateFromWorkingChanges(db, *ours, merged, *headCatalog, &toCommit, errorMessage);
    if (rc != SQLITE_OK) return restoreAfterFailure(db, &txn, &state, rc);
  }
  // Compared with what the head holds, not with the working tables, so local edits alone do not
  // make a replay count as a change.
  if (detectNoop && toCommit == (headCatalog != nullptr ? *headCatalog : *ours)) {
    const ProllyHash working = state.working;
    txn.abandon();
    // SQLITE_DONE goes through the restore as the code to report, so getting it back means that
    // the restore worked and the working set can be stored again.
    rc = vaskmereRestoreTxnStateOnFailure(db, &state, SQLITE_DONE);
    if (rc == SQLITE_DONE && !prollyHashIsEmpty(&working)) {
      const int persisted = vaskmerePersistWorkingSetWithHash(db, &working);
      if (persisted != SQLITE_OK && persisted != SQLITE_NOMEM) return persisted;
    }
    return rc;
  }
  VaskmereCommitRequest request{};
  request.firstParent = *expectedHead;
  request.catalog = toCommit;
  request.message = message;
  ProllyHash commit;
  rc = vaskmereCreateAndStoreCommit(db, request, &commit);
  if (rc == SQLITE_OK) {
    // The branch gets the committed catalog and the working catalog separately. With local edits
    // the second is `merged`, which keeps those edits uncommitted in the working tables.
    rc = vaskmereCompareAndAdvanceBranch(db, expectedHead, &commit, &toCommit, separate ? &merged : &toCommit,
                                         vaskmereCallerUsesTablesAfter(context));
  }
  if (rc == SQLITE_OK) rc = vaskmereVcSealEnclosingTxn(db);
  // One check covers creating the commit, advancing the branch and sealing the transaction, as
  // each step is skipped once an earlier one failed.
  if (rc != SQLITE_OK) return restoreAfterFailure(db, &txn, &state, rc);
  // From here on the commit stands: the saved state is released and nothing below changes the
  // returned code.
  vaskmereTxnStateClear(&state);
  ProllyHash registered = toCommit;
  vaskmereRegisterAfterDurableCommit(db, commit, vaskmereRegisterPerTableModulesOfCatalog, &registered);
  char text[kHashTextLength + 1];
  vaskmereHashToHex(commit, text);
  // Copies the terminator too, so the caller's buffer must hold kHashTextLength + 1 bytes.
  std::memcpy(resultText, text, sizeof text);
  return SQLITE_OK;
}
