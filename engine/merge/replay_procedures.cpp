/*
 * Implements the SQL functions that cherry-pick and revert a commit. Both check the database and
 * catch up with the store, resolve the argument, load the commits involved, build a message and
 * hand three catalogs to the shared apply step. They differ mainly in the order of those catalogs:
 * cherry-pick merges from parent to commit, revert from commit to parent. Cherry-pick refuses
 * uncommitted changes, whereas revert accepts those that its own check lets through.
 */
#include "merge/replay_procedures.h"

#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "merge/merge_outcomes.h"
#include "merge/merge_procedure.h"
#include "merge/replay_apply.h"
#include "merge/replay_commits.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/merge_preconditions.h"
#include "vc/session_revision.h"
#include "vc/uncommitted_changes.h"

namespace {

// These limits apply to messages built here. A picked commit's own message is copied uncut, while
// a revert's limit covers the quoted subject together with the words around it.
constexpr int kPickMessageLimit = 255;
constexpr int kRevertMessageLimit = 511;

void answerError(sqlite3_context* context, const char* message) { sqlite3_result_error(context, message, -1); }

// Owns the three loaded records. They start zeroed and are cleared whatever the loader answered,
// so a load that stopped halfway needs no handling of its own. Do not copy it, as both copies
// would clear the same records.
struct ReplayCommits {
  ProllyHash head{};
  VaskmereCommit commit{};
  VaskmereCommit parent{};
  VaskmereCommit headCommit{};
  ~ReplayCommits() {
    vaskmereCommitClear(&commit);
    vaskmereCommitClear(&parent);
    vaskmereCommitClear(&headCommit);
  }
};

// The detached-head and database checks both procedures make first, then the catch-up with the
// store: the commit named and the head replayed onto are the ones stored now.
bool replayDatabaseReady(sqlite3_context* context, sqlite3* db) {
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return false;
  if (vaskmereCmdNotVersionedMessage(db) != nullptr) {
    answerError(context, "no database");
    return false;
  }
  // Has to come before the argument is resolved and the head is read, or both could come from an
  // outdated view of the store.
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) {
    vaskmereResultErrorCode(context, rc);
    return false;
  }
  return true;
}

// The loaders' codes in the procedure's words; false with the error set.
bool loadReplayCommits(sqlite3_context* context, sqlite3* db, const ProllyHash& commit, const char* initialMessage,
                       ReplayCommits* commits) {
  switch (vaskmereLoadHeadAndParentedCommit(db, &commit, &commits->head, &commits->commit, &commits->parent,
                                            &commits->headCommit)) {
    case SQLITE_OK:
      return true;
    case SQLITE_ABORT:
      answerError(context, "failed to load HEAD commit");
      return false;
    case SQLITE_EMPTY:
      answerError(context, initialMessage);
      return false;
    case SQLITE_DONE:
      answerError(context, "no commits on current branch");
      return false;
    // Covers SQLITE_NOTFOUND, which the loader gives for the commit itself and for a parent that
    // cannot be loaded.
    default:
      answerError(context, "commit not found");
      return false;
  }
}

// The formatted fallback text, or the plain one when it cannot be built.
void answerFailure(sqlite3_context* context, const char* format, const char* argument, const char* plain) {
  char* text = sqlite3_mprintf(format, argument);
  // SQLite copies the error text, so it can be freed right after.
  answerError(context, text != nullptr ? text : plain);
  sqlite3_free(text);
}

// Holds borrowed pointers only; `argument` must stay valid until the answer is set. `failedFormat`
// has to contain exactly one %s, which takes the argument.
struct ReplayRequest {
  const char* operation;     // the peer-busy message's word
  const char* nothingToDo;   // the text for a replay that changes nothing
  const char* failedFormat;  // with the argument text
  const char* failedPlain;
  const char* argument;
};

// Runs the apply step and answers for the procedure.
void applyAndAnswer(sqlite3_context* context, sqlite3* db, const ReplayRequest& request, const ProllyHash& base,
                    const ProllyHash& ours, const ProllyHash& theirs, const ProllyHash& head,
                    const ProllyHash* headCatalog, const char* message, int reverting) {
  int32_t conflicts = 0;
  char* error = nullptr;
  char result[41];
  const int rc = applyMergedCatalogAndCommit(db, context, &base, &ours, &theirs, &head, headCatalog, message, reverting,
                                             1, &conflicts, nullptr, &error, result);
  if (rc == SQLITE_OK) {
    // Without a commit hash the ending has already answered, and that answer must stay. With two
    // violations and no conflict, `conflicts` is 0 but `result` is empty, so nothing is
    // overwritten here.
    if (conflicts == 0 && result[0] != '\0') sqlite3_result_text(context, result, -1, SQLITE_TRANSIENT);
  } else if (rc == SQLITE_DONE) {
    answerError(context, request.nothingToDo);
  } else if (rc == SQLITE_BUSY) {
    vaskmereCmdResultPeerBranchBusy(context, request.operation);
  } else if (rc == SQLITE_NOMEM) {
    sqlite3_result_error_nomem(context);
  } else if (error != nullptr) {
    answerError(context, error);
  } else {
    answerFailure(context, request.failedFormat, request.argument, request.failedPlain);
  }
  sqlite3_free(error);
}

void cherryPick(sqlite3_context* context, sqlite3* db, const char* argument) {
  int changed = 0;
  int rc = vaskmereHasUncommittedChanges(db, &changed);
  if (rc != SQLITE_OK) return (void)vaskmereResultErrorCode(context, rc);
  if (changed) return answerError(context, "cannot cherry-pick with uncommitted changes");
  ProllyHash picked{};
  if (vaskmereResolveRef(db, argument, &picked) != SQLITE_OK) return answerError(context, "invalid commit hash");
  ReplayCommits commits;
  if (!loadReplayCommits(context, db, picked, "cannot cherry-pick the initial commit", &commits)) return;
  // With two or more parents there is no single change to pick, since the replay compares a commit
  // with one parent only.
  if (commits.commit.parentCount >= 2) return answerError(context, "cherry-picking a merge commit is not supported");
  char* message = nullptr;
  if (commits.commit.message != nullptr && commits.commit.message[0] != '\0') {
    message = sqlite3_mprintf("%s", commits.commit.message);
  } else {
    char* full = sqlite3_mprintf("cherry-pick of %s", argument);
    if (full != nullptr) message = mergeCutText(full, kPickMessageLimit);
    sqlite3_free(full);
  }
  // Both ways of building the message end here when memory runs out.
  if (message == nullptr) return sqlite3_result_error_nomem(context);
  const ReplayRequest request{"cherry-pick", "no changes were made, nothing to commit", "cherry-pick of %s failed",
                              "cherry-pick failed", argument};
  // The parent is the ancestor, so what the commit changed against it is applied to the head. No
  // head catalog is passed because uncommitted changes were refused above, which makes ours the
  // head's own catalog.
  applyAndAnswer(context, db, request, commits.parent.catalog, commits.headCommit.catalog, commits.commit.catalog,
                 commits.head, nullptr, message, 0);
  sqlite3_free(message);
}

}  // namespace

void vaskmereCherryPickFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (!replayDatabaseReady(context, db)) return;
  if (argc == 0) return answerError(context, "usage: vask_cherry_pick('commit_hash')");
  uint32_t abort = 0;
  const VaskmereCmdOption options[] = {{"abort", 0, 0, &abort, nullptr}};
  VaskmereCmdArgs words{};
  if (vaskmereCmdParseArgs(context, argc, argv, options, 1, 0, &words) != SQLITE_OK) return;
  // Checked before the abort option, so two commit names are refused even together with it.
  if (words.count > 1) {
    vaskmereCmdArgsClear(&words);
    return answerError(context, "cherry-picking multiple commits is not supported yet.");
  }
  // Comes before the check for a missing hash, because an abort needs no commit; a single name
  // given along with it is not used.
  if (abort) {
    vaskmereCmdArgsClear(&words);
    // Only a replay still marked as pending in the session can be aborted.
    if (!mainProllyBtree(db)->session.work.pendingReplay) return answerError(context, "no cherry-pick in progress");
    const int rc = mergeAbortInPlace(db);
    if (rc != SQLITE_OK) return (void)vaskmereResultErrorCode(context, rc);
    return sqlite3_result_int(context, 0);
  }
  if (words.count == 0) {
    vaskmereCmdArgsClear(&words);
    return answerError(context, "commit hash required");
  }
  // The argument points into `words`, so the words are cleared only after the call.
  cherryPick(context, db, words.texts[0]);
  vaskmereCmdArgsClear(&words);
}

void vaskmereRevertFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (!replayDatabaseReady(context, db)) return;
  // A missing or NULL argument answers 0 here, where cherry-pick called without arguments raises a
  // usage error.
  if (argc == 0 || sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_int(context, 0);
  if (argc > 1) {
    const auto* second = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    return answerFailure(context, "branch not found: %s", second != nullptr ? second : "", "branch not found");
  }
  const auto* argument = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // The value is known not to be NULL, so a null text means that memory ran out during the
  // conversion.
  if (argument == nullptr) return sqlite3_result_error_nomem(context);
  ProllyHash reverted{};
  if (vaskmereResolveRef(db, argument, &reverted) != SQLITE_OK) return answerError(context, "invalid commit hash");
  ReplayCommits commits;
  // Merge commits are not refused as in cherry-pick: they are reverted against their first parent.
  if (!loadReplayCommits(context, db, reverted, "cannot revert the initial commit", &commits)) return;
  int dirty = 0;
  // Local edits as such do not stop a revert; the check is given both catalogs of the change to
  // find edits it would overwrite.
  if (vaskmereRevertCheckDirty(db, &commits.commit.catalog, &commits.parent.catalog, &dirty) != SQLITE_OK) {
    return answerFailure(context, "revert of \"%s\" failed", argument, "revert failed");
  }
  if (dirty) {
    return answerError(context,
                       "Your local changes would be overwritten by revert.\nhint: Please commit your changes before "
                       "you revert.");
  }
  ProllyHash working{};
  if (vaskmereFlushCatalogToHash(db, &working) != SQLITE_OK) {
    return answerFailure(context, "revert of \"%s\" failed", argument, "revert failed");
  }
  // Tells the apply step whether local edits must be kept out of the commit. When the hashes
  // match, no head catalog is passed and the merged result is committed as it is.
  const bool workingDiffers = !(working == commits.headCommit.catalog);
  const char* subject =
      commits.commit.message != nullptr && commits.commit.message[0] != '\0' ? commits.commit.message : argument;
  // A commit with the message `add t` gives `Revert "add t"`; without a message the argument is
  // quoted as the caller wrote it.
  char* full = sqlite3_mprintf("Revert \"%s\"", subject);
  char* message = full != nullptr ? mergeCutText(full, kRevertMessageLimit) : nullptr;
  sqlite3_free(full);
  if (message == nullptr) return sqlite3_result_error_nomem(context);
  const ReplayRequest request{"revert", "nothing to commit", "revert of \"%s\" failed", "revert failed", argument};
  // The commit is the ancestor and its parent the other side, so the change runs backwards. If the
  // commit set a value from 1 to 2 and the working tables still hold 2, base 2, ours 2 and theirs
  // 1 merge to 1.
  applyAndAnswer(context, db, request, commits.commit.catalog, working, commits.parent.catalog, commits.head,
                 workingDiffers ? &commits.headCommit.catalog : nullptr, message, 1);
  sqlite3_free(message);
}
