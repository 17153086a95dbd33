/*
 * Turns a vask_commit call into a stored commit object and a moved branch. vaskmereCommitFunc
 * checks the database and the request, seals the caller's transaction, takes the writer lock, and
 * then stages, picks the catalog and stores the commit object, all before the branch moves.
 * advanceToCommit moves the branch and returns the new hash as hex text. The steps share the
 * session's work state, so their order matters: the parents are read from the merge state before
 * advanceToCommit clears it. When preparation refuses or skips the commit, keepStaging deals with
 * what was already staged.
 */
#include "vc/vask_commit.h"

#include <cstring>

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "objects/hash_text.h"
#include "vc/branch_advance.h"
#include "vc/cmd_args.h"
#include "vc/cmd_author.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/commit_date.h"
#include "vc/commit_stage_modified.h"
#include "vc/per_table_modules.h"
#include "vc/schema_conflicts.h"
#include "vc/session_violations.h"
#include "vc/sql_registration.h"
#include "vc/txn_state.h"

namespace {

// Reported when the staged hash itself is empty; kWorkingTreeClean is for a staged catalog that
// equals the head's.
constexpr const char* kNothingStaged = "nothing to commit (use vask_add first, or vask_commit('-A', '-m', 'msg'))";
constexpr const char* kWorkingTreeClean = "nothing to commit, working tree clean (use vask_add to stage changes)";
// Parents a commit may name after the first.
constexpr int32_t kMaxFurtherParents = 7;

// Filled through the pointers in parseWords' option table. A text stays null when its option is
// absent, and time means something only when dateSeen is set and checkRequest has parsed the date.
struct CommitRequest {
  uint32_t stageAll = 0;       // -A
  uint32_t stageModified = 0;  // -a, --all
  uint32_t force = 0;
  uint32_t messageSeen = 0;
  uint32_t authorSeen = 0;
  uint32_t dateSeen = 0;
  uint32_t amend = 0;
  uint32_t allowEmpty = 0;
  uint32_t skipEmpty = 0;
  const char* message = nullptr;
  const char* author = nullptr;
  const char* date = nullptr;
  int64_t time = 0;
};

// The destructor clears the words on each way out of parseWords, the failed parse included.
struct ParsedWords {
  VaskmereCmdArgs positional{};
  ~ParsedWords() { vaskmereCmdArgsClear(&positional); }
};

// The database must be a versioned one on a branch.
bool checkDatabase(sqlite3_context* context, sqlite3* db) {
  return vaskmereCmdRefuseDetachedHead(context, db) == SQLITE_OK &&
         vaskmereCmdRequireVersionedMain(context, db) == SQLITE_OK;
}

bool parseWords(sqlite3_context* context, int argc, sqlite3_value** argv, CommitRequest* request) {
  const VaskmereCmdOption options[] = {
      {nullptr, 'A', 0, &request->stageAll, nullptr},
      {"all", 'a', 0, &request->stageModified, nullptr},
      {"force", 'f', 0, &request->force, nullptr},
      {"message", 'm', 1, &request->messageSeen, &request->message},
      {"author", 0, 1, &request->authorSeen, &request->author},
      {"date", 0, 1, &request->dateSeen, &request->date},
      {"amend", 0, 0, &request->amend, nullptr},
      {"allow-empty", 0, 0, &request->allowEmpty, nullptr},
      {"skip-empty", 0, 0, &request->skipEmpty, nullptr},
  };
  ParsedWords words;
  if (vaskmereCmdParseArgs(context, argc, argv, options, sizeof(options) / sizeof(options[0]), kCmdAllowClusters,
                           &words.positional) != SQLITE_OK) {
    return false;
  }
  if (words.positional.count > 0) {
    vaskmereResultErrorf(context, "commit does not take positional arguments, but found 1: %s",
                         words.positional.texts[0]);
    return false;
  }
  return true;
}

// Steps 5 to 10: what must hold before the caller's transaction is sealed.
bool checkRequest(sqlite3_context* context, sqlite3* db, CommitRequest* request) {
  // The author is parsed here only to refuse a bad one before the transaction is sealed. Both
  // strings are freed again, and vaskmereCommitCreateObject parses the text a second time for the
  // commit itself.
  if (request->authorSeen) {
    char* name = nullptr;
    char* email = nullptr;
    if (vaskmereCmdParseAuthor(context, request->author, &name, &email) != SQLITE_OK) return false;
    const bool emptyEmail = email[0] == '\0';
    sqlite3_free(name);
    sqlite3_free(email);
    if (emptyEmail) {
      sqlite3_result_error(context, "Aborting commit due to empty author email. Is your config set?", -1);
      return false;
    }
  }
  // --force lifts this check alone; schema conflicts and merge conflicts below still stop the
  // commit.
  if (!request->force && vaskmereSessionHasConstraintViolations(db)) {
    sqlite3_result_error(context,
                         "cannot commit: unresolved entries in vask_constraint_violations. Resolve them (DELETE from "
                         "the per-table vtable) then retry, or pass --force to commit anyway.",
                         -1);
    return false;
  }
  if (request->dateSeen && vaskmereParseCommitDate(request->date, &request->time) != 0) {
    char* message = sqlite3_mprintf(
        "could not parse --date `%s` (expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[Z|\xC2\xB1HH:MM])", request->date);
    sqlite3_result_error(context, message != nullptr ? message : "bad --date", -1);
    sqlite3_free(message);
    return false;
  }
  // Catches a missing or zero-length message. One made of blanks, such as two spaces, passes here
  // and is refused later by vaskmereCommitCreateObject, after the caller's transaction is sealed
  // and staging has run.
  if (request->message == nullptr || request->message[0] == '\0') {
    sqlite3_result_error(context, "vask_commit requires a message: SELECT vask_commit('-m', 'msg')", -1);
    return false;
  }
  if (vaskmereSessionHasSchemaConflicts(db)) {
    sqlite3_result_error(context,
                         "cannot commit: unresolved schema conflicts. Abort the merge, align the schemas on one side, "
                         "then rerun the merge.",
                         -1);
    return false;
  }
  ProllyHash conflicts;
  vaskmereGetSessionConflictsCatalog(db, &conflicts);
  if (!prollyHashIsEmpty(&conflicts)) {
    sqlite3_result_error(context, "cannot commit: unresolved merge conflicts. Use vask_conflicts_resolve() first.", -1);
    return false;
  }
  return true;
}

// A failed prepare counts as no statistics table, so the merge path then just leaves ANALYZE out.
bool hasStatisticsTable(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM main.sqlite_master WHERE type='table' AND name='sqlite_stat1' LIMIT 1", -1,
                         &stmt, nullptr) != SQLITE_OK) {
    return false;
  }
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

// Steps 12 and 13: staging before the commit. SQLITE_OK, or a code with the error set.
int stageBeforeCommit(sqlite3_context* context, sqlite3* db, const CommitRequest& request) {
  ProllyHash working;
  // -A wins when -a is given too. It writes the whole working catalog out and makes its hash the
  // staged one, so new tables are included.
  if (request.stageAll) {
    const int rc = vaskmereFlushCatalogToHash(db, &working);
    if (rc != SQLITE_OK) {
      sqlite3_result_error(context, "failed to flush", -1);
      return rc;
    }
    if (const int staged = vaskmereSetSessionStaged(db, &working); staged != SQLITE_OK) {
      return vaskmereResultErrorCode(context, staged);
    }
  } else if (request.stageModified) {
    const int rc = vaskmereCommitStageModifiedOnly(db, context);
    if (rc != SQLITE_OK) return rc;
  }
  // A merge commit carries fresh statistics and stages every table.
  if (mainProllyBtree(db)->session.work.mergeActive && hasStatisticsTable(db)) {
    (void)sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
    // Statistics are best effort: a failed ANALYZE or flush leaves the staged catalog as it was
    // and the commit goes on. Only a failure to set the new staged hash ends the call.
    if (vaskmereFlushCatalogToHash(db, &working) == SQLITE_OK) {
      if (const int rc = vaskmereSetSessionStaged(db, &working); rc != SQLITE_OK) {
        return vaskmereResultErrorCode(context, rc);
      }
    }
  }
  return SQLITE_OK;
}

// kSkip arises only from --skip-empty and makes the call return 0. With kFailed the error is
// already set on the context, so callers just pass it up.
enum class StagedOutcome { kCommit, kSkip, kFailed };

// Steps 14 and 15: the catalog the commit records, or why there is nothing to commit.
StagedOutcome takeStagedCatalog(sqlite3_context* context, sqlite3* db, const CommitRequest& request,
                                ProllyHash* staged) {
  const ProllyBtree* p = mainProllyBtree(db);
  *staged = p->session.work.staged;
  if (prollyHashIsEmpty(staged)) {
    // With nothing staged, only --allow-empty gets further, and it needs a head catalog to record
    // again. Neither --amend nor --skip-empty helps at this point.
    if (!request.allowEmpty || vaskmereGetHeadCatalogHash(db, staged) != SQLITE_OK || prollyHashIsEmpty(staged)) {
      sqlite3_result_error(context, kNothingStaged, -1);
      return StagedOutcome::kFailed;
    }
  }
  // These cases commit even when the catalog equals the head's, because the commit differs in
  // something else: its parents, its message or the replay it completes.
  if (p->session.work.mergeActive || request.amend || p->session.work.pendingReplay || request.allowEmpty) {
    return StagedOutcome::kCommit;
  }
  ProllyHash head;
  // A head catalog that cannot be read, or is empty, counts as different, so a first commit on a
  // branch is not taken for an unchanged one.
  if (vaskmereGetHeadCatalogHash(db, &head) != SQLITE_OK || prollyHashIsEmpty(&head) || !(head == *staged)) {
    return StagedOutcome::kCommit;
  }
  if (request.skipEmpty) return StagedOutcome::kSkip;
  sqlite3_result_error(context, kWorkingTreeClean, -1);
  return StagedOutcome::kFailed;
}

// Steps 12 to 16: stages, takes the staged catalog and stores the commit object over it. kCommit
// with both hashes; otherwise the call's result or error is set.
StagedOutcome prepareCommit(sqlite3_context* context, sqlite3* db, const CommitRequest& request, ProllyHash* staged,
                            ProllyHash* commit) {
  // Staging must come first, since takeStagedCatalog reads the session's staged hash that
  // stageBeforeCommit may just have replaced.
  if (stageBeforeCommit(context, db, request) != SQLITE_OK) return StagedOutcome::kFailed;
  const StagedOutcome outcome = takeStagedCatalog(context, db, request, staged);
  if (outcome != StagedOutcome::kCommit) return outcome;
  // The author is passed on only when --author was given; otherwise it is null and no name or
  // email goes into the request.
  const VaskmereCommitObjectOptions options{request.message, request.authorSeen ? request.author : nullptr,
                                            request.dateSeen != 0, request.amend != 0, request.time};
  if (vaskmereCommitCreateObject(db, context, options, *staged, commit) != SQLITE_OK) return StagedOutcome::kFailed;
  return StagedOutcome::kCommit;
}

// Staging stays when the commit is refused after it, and reaches the stored working set as well:
// else the next connection on the file would find it undone. It is stored only while the branch is
// still where this connection has it (a branch renamed or deleted meanwhile gets no working set
// back); when it cannot be stored the session takes back the staged catalog it started with, and a
// failure of the store is reported.
void keepStaging(sqlite3_context* context, sqlite3* db, const ProllyHash& startedWith) {
  ProllyBtree* p = mainProllyBtree(db);
  // Nothing was staged by this call, so there is nothing to store or take back.
  if (p->session.work.staged == startedWith) return;
  ChunkStore* store = &p->pStore->chunkStore;
  int rc = vaskmereRefreshAndConfirmHead(db, store, &p->session.head);
  // The unlock belongs to a successful confirmation only; when the head could not be confirmed,
  // neither the store nor the unlock runs.
  if (rc == SQLITE_OK) {
    rc = vaskmerePersistWorkingSetWithHash(db, nullptr);
    chunkStoreUnlock(store);
  }
  if (rc == SQLITE_OK) return;
  (void)vaskmereSetSessionStaged(db, &startedWith);
  // A busy result is left out so that the error or the 0 already set on the context stands. Other
  // codes replace it.
  if (rc != SQLITE_BUSY) vaskmereResultErrorCode(context, rc);
}

// Steps 17 to 21: moves the branch from the head this connection read to the new commit, or puts
// the session, refs and working tables back.
void advanceToCommit(sqlite3_context* context, sqlite3* db, const ProllyHash& commit, const ProllyHash& staged) {
  ProllyBtree* p = mainProllyBtree(db);
  const ProllyHash expected = p->session.head;
  VaskmereTxnState state;
  // Saved before the merge state and the violations are cleared, so that a failed advance can
  // bring both back. A failure here returns with nothing changed yet.
  int rc = vaskmereSaveTxnState(db, &state);
  if (rc != SQLITE_OK) {
    vaskmereResultErrorCode(context, rc);
    return;
  }
  if (p->session.work.mergeActive) rc = vaskmereClearSessionMergeState(db);
  // Only --force gets here with violations recorded; the commit drops them.
  if (rc == SQLITE_OK && vaskmereSessionHasConstraintViolations(db)) {
    (void)vaskmereClearAllConstraintViolations(db);
  }
  ProllyHash working;
  // The flush follows the clearing above, so the working hash describes the tables as they are
  // after it.
  if (rc == SQLITE_OK) rc = vaskmereFlushCatalogToHash(db, &working);
  if (rc == SQLITE_OK) {
    rc = vaskmereCompareAndAdvanceBranch(db, &expected, &commit, &staged, &working,
                                         vaskmereCallerUsesTablesAfter(context));
  }
  if (rc != SQLITE_OK) {
    // The restore takes the first failure and returns the code to report, which need not be the
    // same one; the busy test therefore looks at the returned code.
    const int restored = vaskmereRestoreTxnStateOnFailure(db, &state, rc);
    if (restored == SQLITE_BUSY) return vaskmereCmdResultPeerBranchBusy(context, "commit");
    vaskmereResultErrorCode(context, restored);
    return;
  }
  // On success the saved state is released here; on failure it went to the restore call instead.
  // The pending replay mark is dropped only now, so a failed advance does not lose it here.
  vaskmereTxnStateClear(&state);
  (void)vaskmereSetSessionPendingReplayCommit(db, 0);
  ProllyHash catalog = staged;
  vaskmereRegisterAfterDurableCommit(db, commit, vaskmereRegisterPerTableModulesOfCatalog, &catalog);
  char text[kHashTextLength + 1];
  vaskmereHashToHex(commit, text);
  // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the buffer lives on this
  // function's stack.
  sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
}

// The first parent and further parents of the new commit. SQLITE_OK, or a code with the error set.
int commitParents(sqlite3_context* context, sqlite3* db, bool amend, ProllyHash* first, ProllyHash* further,
                  int32_t* furtherCount) {
  const ProllyBtree* p = mainProllyBtree(db);
  *first = p->session.head;
  *furtherCount = 0;
  // An amended commit takes the head's place, so it gets the head's parents and not the head
  // itself. With a head whose parents are P1 and P2, first becomes P1 and further holds P2. If a
  // merge of M is active as well, further ends as P2, M.
  if (amend) {
    if (prollyHashIsEmpty(first)) {
      sqlite3_result_error(context, "cannot --amend: branch has no commits", -1);
      return SQLITE_ERROR;
    }
    VaskmereCommit head;
    const int rc = vaskmereLoadCommit(db, first, &head);
    // The commit is cleared on the failure path as well as after its parents have been copied out.
    if (rc != SQLITE_OK) {
      vaskmereCommitClear(&head);
      return vaskmereResultErrorCode(context, rc, "cannot --amend: failed to load HEAD commit");
    }
    *first = head.parentCount > 0 ? head.parents[0] : head.parent;
    for (int32_t i = 1; i < head.parentCount && *furtherCount < kMaxFurtherParents; ++i) {
      if (!prollyHashIsEmpty(&head.parents[i])) further[(*furtherCount)++] = head.parents[i];
    }
    vaskmereCommitClear(&head);
    // Amending the initial commit is refused, as it has no parent for the replacement to hang on.
    if (prollyHashIsEmpty(first)) {
      sqlite3_result_error(context, "cannot --amend: HEAD has no parent (initial commit)", -1);
      return SQLITE_ERROR;
    }
  }
  // The merged commit becomes a further parent unless it is already listed, so no parent appears
  // twice on its account.
  const ProllyHash& merge = p->session.work.mergeCommit;
  if (!p->session.work.mergeActive || prollyHashIsEmpty(&merge) || merge == *first ||
      *furtherCount >= kMaxFurtherParents) {
    return SQLITE_OK;
  }
  for (int32_t i = 0; i < *furtherCount; ++i) {
    if (further[i] == merge) return SQLITE_OK;
  }
  further[(*furtherCount)++] = merge;
  return SQLITE_OK;
}

// Blank means space, tab, newline or carriage return; other characters count as visible. The loop
// must stop at the terminator before calling strchr, which would find '\0' in the set and treat it
// as blank.
bool hasVisibleCharacter(const char* text) {
  for (; *text != '\0'; ++text) {
    if (std::strchr(" \t\n\r", *text) == nullptr) return true;
  }
  return false;
}

}  // namespace

// Settles parents, author and message in that order and then stores the object; the branch is not
// moved. On failure the error is set on the context and a code other than SQLITE_OK comes back.
int vaskmereCommitCreateObject(sqlite3* db, sqlite3_context* context, const VaskmereCommitObjectOptions& options,
                               const ProllyHash& staged, ProllyHash* commit) {
  VaskmereCommitRequest request{};
  ProllyHash further[kMaxFurtherParents];
  int rc = commitParents(context, db, options.amend, &request.firstParent, further, &request.furtherParentCount);
  if (rc != SQLITE_OK) return rc;
  char* name = nullptr;
  char* email = nullptr;
  // Without an author, name and email stay null and are handed on that way.
  if (options.author != nullptr && (rc = vaskmereCmdParseAuthor(context, options.author, &name, &email)) != SQLITE_OK) {
    return rc;
  }
  if (options.message == nullptr || !hasVisibleCharacter(options.message)) {
    sqlite3_free(name);
    sqlite3_free(email);
    sqlite3_result_error(context, "vask_commit requires a non-empty message", -1);
    return SQLITE_ERROR;
  }
  request.catalog = staged;
  request.message = options.message;
  request.author = name;
  request.email = email;
  // Points into this function's array, so the request must not outlive the call. Only the first
  // furtherParentCount entries are set.
  request.furtherParents = further;
  request.useGivenTime = options.dateGiven;
  request.time = options.time;
  rc = vaskmereCreateAndStoreCommit(db, request, commit);
  sqlite3_free(name);
  sqlite3_free(email);
  return rc == SQLITE_OK ? rc : vaskmereResultErrorCode(context, rc);
}

void vaskmereCommitFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (!checkDatabase(context, db)) return;
  // In this situation the transaction is sealed before the arguments are even read, so a call
  // refused for a bad option has sealed it all the same. Otherwise sealing waits until the request
  // has passed its checks.
  const bool sealedAtOnce = vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint;
  if (sealedAtOnce) {
    if (const int rc = vaskmereVcSealTopLevelSavepointTxn(db); rc != SQLITE_OK) {
      // The connection's error text and the code of the statement that set it.
      vaskmereResultErrorCode(context, rc, sqlite3_errmsg(db));
      return;
    }
  }
  CommitRequest request;
  if (!parseWords(context, argc, argv, &request) || !checkRequest(context, db, &request)) return;
  // From here on the caller's work is committed, whatever happens to the commit.
  if (!sealedAtOnce) {
    if (const int rc = vaskmereVcSealEnclosingTxn(db); rc != SQLITE_OK) {
      vaskmereResultErrorCode(context, rc, sqlite3_errmsg(db));
      return;
    }
  }
  VaskmereCmdWriterLock lock;
  // A busy lock gets the same message as a lost race for the branch in advanceToCommit, so callers
  // see one kind of conflict. The caller's transaction is already sealed by then.
  if (const int rc = lock.acquire(db); rc != SQLITE_OK) {
    if (rc == SQLITE_BUSY) return vaskmereCmdResultPeerBranchBusy(context, "commit");
    vaskmereResultErrorCode(context, rc);
    return;
  }
  // The statement's cursors keep its view and the tables stay as they are: committing them over
  // what another connection stored since would drop that work.
  bool older = false;
  if (const int rc = vaskmereCursorsPinOlderView(db, &older); rc != SQLITE_OK || older) {
    if (rc != SQLITE_OK) return (void)vaskmereResultErrorCode(context, rc);
    return vaskmereCmdResultPeerBranchBusy(context, "commit");
  }
  // Copied before prepareCommit, which may replace the staged hash; keepStaging compares against
  // this value and falls back to it.
  const ProllyHash stagedBefore = mainProllyBtree(db)->session.work.staged;
  ProllyHash staged;
  ProllyHash commit;
  const StagedOutcome outcome = prepareCommit(context, db, request, &staged, &commit);
  if (outcome == StagedOutcome::kCommit) return advanceToCommit(context, db, commit, staged);
  // The 0 is set before keepStaging so that a failure to store the staging can still replace it
  // with an error.
  if (outcome == StagedOutcome::kSkip) sqlite3_result_int(context, 0);
  keepStaging(context, db, stagedBefore);
}

int vaskmereCommitRegister(sqlite3* db) {
  // The -1 accepts a varying number of arguments. SQLITE_DIRECTONLY keeps the function out of
  // triggers, views and other schema expressions, so only top-level SQL can commit.
  return vaskmereRegisterFunction(db, "vask_commit", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, vaskmereCommitFunc);
}
