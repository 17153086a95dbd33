/*
 * Runs the merge command, from its SQL arguments to the chosen ending. The SQL function parses the
 * options and either aborts a merge in progress or calls vaskmereMergeRef, which compares the two
 * heads with their common ancestor to pick up-to-date, fast-forward or full merge. A full merge
 * combines the catalogs, confirms the branch head, installs the result, looks for constraint
 * violations and then finishes as a stop or a clean ending. The saved transaction state passes
 * along this path and is consumed by whichever ending or failure is reached.
 */
#include "merge/merge_procedure.h"

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "btree/session.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "merge/catalog_merge.h"
#include "merge/conflict_tables.h"
#include "merge/merge_install.h"
#include "merge/merge_outcomes.h"
#include "merge/replay_apply.h"
#include "merge/violations_store.h"
#include "vc/branch_advance.h"
#include "vc/cmd_args.h"
#include "vc/cmd_endings.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/session_revision.h"
#include "vc/uncommitted_changes.h"

namespace {

// Has static lifetime, which is what allows it to be answered with SQLITE_STATIC.
constexpr const char* kUpToDate = "Already up to date";

void answerError(sqlite3_context* context, const char* message) { sqlite3_result_error(context, message, -1); }

// The side lists a full merge hands through the catalog merge to the installation.
struct MergeSideLists {
  // The null and zero defaults let the destructor run after a catalog merge that failed before
  // filling a list. The installation frees and empties the lists itself, so nothing is freed
  // twice.
  SchemaMergeAction* actions = nullptr;
  int32_t actionCount = 0;
  char** reindex = nullptr;
  int32_t reindexCount = 0;
  char** rebuild = nullptr;
  int32_t rebuildCount = 0;
  ~MergeSideLists() {
    freeSchemaMergeActions(actions, actionCount);
    vaskmereFreeNameList(reindex, reindexCount);
    vaskmereFreeNameList(rebuild, rebuildCount);
  }
};

// Both commits start out empty, so clearing them is valid even when loading stopped before theirs
// was read.
struct LoadedCommits {
  VaskmereCommit ours{};
  VaskmereCommit theirs{};
  ~LoadedCommits() {
    vaskmereCommitClear(&ours);
    vaskmereCommitClear(&theirs);
  }
};

// Passed by address through the merge steps, which may replace the text; whichever one is left at
// the end is freed here.
struct OwnedMessage {
  char* text = nullptr;
  ~OwnedMessage() { sqlite3_free(text); }
};

// The merge state a merge that stops leaves: merging, theirs as the merge commit, the session's
// conflicts, and where it came from.
int recordMergeInProgress(sqlite3* db, const ProllyHash& theirs, const char* ref) {
  // Setting the merge state also sets its conflicts, so the session's current ones are read first
  // and handed back in to be kept.
  const ProllyHash conflicts = mainProllyBtree(db)->session.work.conflicts;
  int rc = vaskmereSetSessionMergeState(db, 1, &theirs, &conflicts);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionMergeSourceSpec(db, ref, &theirs);
  return rc;
}

// After the state was saved: everything goes back and the call fails.
int failFullMerge(sqlite3* db, sqlite3_context* context, MergeCommandTxn* txn, VaskmereTxnState* state, int rc,
                  const char* message) {
  // The command's own transaction is rolled back before the saved session state is put back, so
  // the restore does not run inside a transaction about to be undone.
  txn->abandon();
  rc = vaskmereRestoreTxnStateOnFailure(db, state, rc);
  if (rc == SQLITE_BUSY) {
    vaskmereCmdResultPeerBranchBusy(context, "merge");
  } else {
    vaskmereResultErrorCode(context, rc, message);
  }
  // The restore's code replaces the original one, so this keeps a failed merge from returning
  // SQLITE_OK whatever came back.
  return rc != SQLITE_OK ? rc : SQLITE_ERROR;
}

// The finishing step of a full merge whose result is installed.
int finishFullMerge(sqlite3* db, sqlite3_context* context, MergeCommandTxn* txn, VaskmereTxnState* state,
                    int32_t conflicts, int32_t violations, const ProllyHash& ours, const ProllyHash& theirs,
                    const ProllyHash& merged, const char* ref, const char* message, bool noCommit, bool squash) {
  const sqlite3_module* conflictRows = vaskmereConflictRowsModule();
  // A merge that stops must leave its state behind for the user to resolve, so it is not finished
  // inside the command's own transaction. A transaction opened by the caller stays open.
  if (violations > 0 || conflicts > 0) txn->abandon();
  // Violations are tested first because their branch also covers conflicts. With 3 violations and
  // 0 conflicts the first ending runs, with 3 and 2 the combined one; 0 and 2 falls through to the
  // conflicts ending below.
  if (violations > 0) {
    // For violations alone this is the first record of the merge, since fullMerge records it
    // beforehand only when there are conflicts.
    const int rc = recordMergeInProgress(db, theirs, ref);
    if (rc != SQLITE_OK) return failFullMerge(db, context, txn, state, rc, nullptr);
    const int ended = conflicts == 0 ? vaskmereCmdFinishWithConstraintViolations(db, context, state, "Merge", false,
                                                                                 kMergeNestedViolationsMessage)
                                     : vaskmereCmdFinishWithConflictsAndConstraintViolations(
                                           db, context, state, conflicts, "Merge", false, nullptr, conflictRows);
    // A stopped merge returns an error code even when its ending succeeded, so SQLITE_OK from here
    // means a clean ending.
    return ended != SQLITE_OK ? ended : SQLITE_ERROR;
  }
  if (conflicts > 0) {
    const int ended = vaskmereCmdFinishWithConflicts(db, context, state, conflicts, "Merge", false, conflictRows);
    return ended != SQLITE_OK ? ended : SQLITE_ERROR;
  }
  // A squash passes recordMerge as false, so neither the session nor the new commit names theirs
  // as merged.
  if (noCommit) return mergeRefLeaveUncommitted(db, context, state, ours, theirs, merged, ref, !squash);
  return mergeRefCreateMergeCommit(db, context, state, ours, theirs, merged, ref, message, !squash);
}

// Merges the catalogs by hash first and touches the working tables only after the head is
// confirmed. Up to the saved state, errors are answered directly; after it, they must go through
// failFullMerge so that the session is put back.
int fullMerge(sqlite3* db, sqlite3_context* context, const ProllyHash& oursHead, const ProllyHash& theirsHead,
              const ProllyHash& base, const char* ref, const char* message, bool noCommit, bool squash) {
  ProllyBtree* p = mainProllyBtree(db);
  ChunkStore* store = &p->pStore->chunkStore;
  LoadedCommits commits;
  ProllyHash oursCatalog;
  ProllyHash theirsCatalog;
  ProllyHash baseCatalog;
  const char* loadMessage = nullptr;
  int rc = mergeRefLoadCatalogs(db, oursHead, theirsHead, base, &commits.ours, &commits.theirs, &oursCatalog,
                                &theirsCatalog, &baseCatalog, &loadMessage);
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc, loadMessage);
  // Outside a transaction ours are the branch's stored working tables as the command read them; inside
  // one its writer lock has kept other writers out since, and the stored tables may hold work it undid.
  const bool outsideTransaction = sqlite3_get_autocommit(db) != 0;
  MergeCommandTxn txn(db);
  rc = txn.open();
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
  VaskmereTxnState state;
  rc = vaskmereSaveTxnState(db, &state);
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
  MergeSideLists lists;
  ProllyHash merged{};
  int32_t conflicts = 0;
  OwnedMessage error;
  rc = vaskmereMergeCatalogs(db, baseCatalog, oursCatalog, theirsCatalog, &merged, &conflicts, &error.text,
                             &lists.actions, &lists.actionCount, 0, 1, &lists.reindex, &lists.reindexCount,
                             &lists.rebuild, &lists.rebuildCount);
  if (rc != SQLITE_OK) {
    return failFullMerge(db, context, &txn, &state, rc, error.text != nullptr ? error.text : "merge failed");
  }
  // Recorded before the installation, which for a result with conflicts skips the replay and
  // rebuild steps and only stores the catalog.
  if (conflicts > 0 && (rc = recordMergeInProgress(db, theirsHead, ref)) != SQLITE_OK) {
    return failFullMerge(db, context, &txn, &state, rc, nullptr);
  }
  // From the head confirmation until the branch moved or everything is back no other writer can
  // commit.
  rc = outsideTransaction ? vaskmereRefreshAndConfirmWorkingHead(db, store, &oursHead, oursCatalog)
                          : vaskmereRefreshAndConfirmHead(db, store, &oursHead);
  if (rc != SQLITE_OK) return failFullMerge(db, context, &txn, &state, rc, nullptr);
  // Stays in scope through finishFullMerge, so the lock is held across the installation, the
  // violation check and the ending.
  const HeldStoreLock held(store);
  // The installation replays ALTER statements and rebuilds indexes on the connection's working
  // tables, so these must already be the merged ones.
  rc = vaskmereSwitchCatalog(db, &merged);
  if (rc == SQLITE_OK) {
    // merged is passed by address because the replayed statements can change the catalog; the
    // steps below use the hash of what was really installed.
    rc = mergeRefInstallMergedCatalog(db, &merged, conflicts, &lists.actions, &lists.actionCount, &lists.reindex,
                                      &lists.reindexCount, &lists.rebuild, &lists.rebuildCount, &error.text);
  }
  if (rc != SQLITE_OK) return failFullMerge(db, context, &txn, &state, rc, error.text);
  int32_t violations = 0;
  // Runs on the installed tables, after the index rebuilds that let duplicate keys through, so
  // this is where those duplicates are to be found.
  rc = mergeRefDetectConstraintViolations(db, baseCatalog, &violations, &error.text);
  if (rc != SQLITE_OK) return failFullMerge(db, context, &txn, &state, rc, error.text);
  return finishFullMerge(db, context, &txn, &state, conflicts, violations, oursHead, theirsHead, merged, ref, message,
                         noCommit, squash);
}

}  // namespace

// The checks go from cheap to costly, and each one that fails answers its own text before anything
// is merged. The write transaction is taken before the head is read, so the decision rests on the
// branch as that transaction sees it.
int vaskmereMergeRef(sqlite3* db, sqlite3_context* context, const char* ref, const char* message, int noFastForward,
                     int noCommit, int squash) {
  if (const char* why = vaskmereCmdNotVersionedMessage(db)) {
    answerError(context, why);
    return SQLITE_ERROR;
  }
  if (ref == nullptr) {
    answerError(context, "branch name required");
    return SQLITE_ERROR;
  }
  int rc = vaskmereEnsureWriteTxnAndSavepoints(db);
  // The mask reduces extended codes to their primary one: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  if ((rc & 0xff) == SQLITE_BUSY) {
    // The transaction read the branch before another connection committed to it.
    vaskmereCmdResultPeerBranchBusy(context, "merge");
    return rc;
  }
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
  ProllyBtree* p = mainProllyBtree(db);
  const ProllyHash ours = p->session.head;
  if (prollyHashIsEmpty(&ours)) {
    answerError(context, "no commits on current branch");
    return SQLITE_ERROR;
  }
  ProllyHash theirs{};
  if (vaskmereResolveRef(db, ref, &theirs) != SQLITE_OK || prollyHashIsEmpty(&theirs)) {
    answerError(context, "merge source not found");
    return SQLITE_ERROR;
  }
  // Tested before the check for uncommitted changes, so merging the current commit into itself is
  // answered even with changes pending.
  if (theirs == ours) {
    sqlite3_result_text(context, kUpToDate, -1, SQLITE_STATIC);
    return SQLITE_OK;
  }
  int changed = 0;
  rc = vaskmereHasUncommittedChanges(db, &changed);
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
  if (changed) {
    answerError(context, "uncommitted changes \xE2\x80\x94 commit or reset before merging");
    return SQLITE_ERROR;
  }
  ProllyHash base{};
  if (vaskmereFindAncestor(db, &ours, &theirs, &base) != SQLITE_OK || prollyHashIsEmpty(&base)) {
    answerError(context, "no common ancestor found");
    return SQLITE_ERROR;
  }
  // Ours already contains theirs. In a history A, B, C with ours at C and theirs at B, the
  // ancestor is B and there is nothing to bring in.
  if (base == theirs) {
    sqlite3_result_text(context, kUpToDate, -1, SQLITE_STATIC);
    return SQLITE_OK;
  }
  // Ours has no commits of its own since the ancestor: with ours at B and theirs at C, the
  // ancestor is B. The branch can simply move forward unless a merge commit was asked for.
  if (base == ours && !noFastForward) {
    return mergeFastForward(db, context, &p->pStore->chunkStore, ours, theirs, squash != 0);
  }
  return fullMerge(db, context, ours, theirs, base, ref, message, noCommit != 0, squash != 0);
}

// Returns the working and staged tables to the head commit's catalog, then clears the merge state,
// the pending replay commit and the violations. The working set is stored only after all of these
// succeeded; the first failure skips the remaining steps.
int mergeAbortInPlace(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ProllyHash head{};
  int rc = vaskmereGetHeadCatalogHash(db, &head);
  if (rc == SQLITE_OK) rc = vaskmereHardReset(db, &head);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionStaged(db, &head);
  if (rc == SQLITE_OK) rc = vaskmereClearSessionMergeState(db);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionPendingReplayCommit(db, 0);
  if (rc == SQLITE_OK && !prollyHashIsEmpty(&p->session.work.violations)) {
    rc = vaskmereClearAllConstraintViolations(db);
  }
  if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db, nullptr);
  if (rc == SQLITE_OK) rc = vaskmereVcSealActiveSavepoints(db);
  return rc;
}

// Checks that concern the repository come before argument parsing, so a detached head is reported
// even for a call with bad arguments.
void vaskmereMergeFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  if (vaskmereCmdRequireVersionedMain(context, db) != SQLITE_OK) return;
  if (argc == 0) return answerError(context, "usage: vask_merge('branch')");
  uint32_t abort = 0;
  uint32_t noFastForward = 0;
  uint32_t noCommit = 0;
  uint32_t squash = 0;
  uint32_t messageSeen = 0;
  const char* message = nullptr;
  // The parser writes through these pointers into the locals above. Only message takes a value,
  // and messageSeen tells a given message from an absent one.
  const VaskmereCmdOption options[] = {
      {"abort", 0, 0, &abort, nullptr},
      {"no-ff", 0, 0, &noFastForward, nullptr},
      {"no-commit", 0, 0, &noCommit, nullptr},
      {"squash", 0, 0, &squash, nullptr},
      {"message", 'm', 1, &messageSeen, &message},
  };
  VaskmereCmdArgs words{};
  if (vaskmereCmdParseArgs(context, argc, argv, options, sizeof(options) / sizeof(options[0]), 0, &words) !=
      SQLITE_OK) {
    return;
  }
  const int32_t positional = words.count;
  const char* ref = positional > 0 ? words.texts[0] : nullptr;
  if (positional > 1) {
    vaskmereCmdArgsClear(&words);
    return answerError(context, "too many positional arguments to vask_merge");
  }
  if (abort) {
    vaskmereCmdArgsClear(&words);
    // The words are already cleared here, so ref is only compared with null and its text is not
    // read.
    if (ref != nullptr || messageSeen || noFastForward || noCommit || squash) {
      return answerError(context, "--abort does not take other arguments");
    }
    // Without this check an abort outside a merge would go on to the hard reset and discard
    // uncommitted work.
    if (!mainProllyBtree(db)->session.work.mergeActive) return answerError(context, "no merge in progress");
    const int rc = mergeAbortInPlace(db);
    if (rc != SQLITE_OK) return (void)vaskmereResultErrorCode(context, rc);
    return sqlite3_result_int(context, 0);
  }
  if (squash && noFastForward) {
    vaskmereCmdArgsClear(&words);
    return answerError(context, "flags '--squash' and '--no-ff' cannot be used together");
  }
  (void)vaskmereMergeRef(db, context, ref, message, noFastForward != 0, noCommit != 0, squash != 0);
  // Released only after the merge has returned, because ref comes from these words and is used up
  // to the commit message.
  vaskmereCmdArgsClear(&words);
}
