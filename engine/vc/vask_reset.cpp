#include "vc/vask_reset.h"

#include "btree/branch_reload.h"
#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "btree/sqlite_array.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/branch_advance.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/reset_paths.h"
#include "vc/reset_untracked.h"
#include "vc/session_revision.h"
#include "vc/session_violations.h"
#include "vc/sql_registration.h"
#include "vc/txn_state.h"
#include "vc/vask_clean.h"

namespace {

constexpr const char* kResetConflict =
    "reset conflict: another connection moved this branch. Please retry your transaction.";
constexpr const char* kMergeInProgress =
    "cannot merge: conflicts detected, transaction rolled back. Resolve conflicts via vask_conflicts and "
    "vask_schema_conflicts with vask_conflicts_resolve(), then commit with vask_commit(). Conflicts are never "
    "committed as conflicts";

struct ResetRequest {
  uint32_t hard = 0;
  uint32_t soft = 0;
  VaskmereCmdArgs words{};
  const char* target = nullptr;
  SqliteArray<const char*> tables;
  ~ResetRequest() { vaskmereCmdArgsClear(&words); }
};

bool namedInCatalog(sqlite3* db, const ProllyHash& catalog, const char* name) {
  TableEntry* entries = nullptr;
  int32_t count = 0;
  if (prollyHashIsEmpty(&catalog) || vaskmereLoadCatalog(db, &catalog, &entries, &count, nullptr) != SQLITE_OK) {
    return false;
  }
  bool found = false;
  for (int32_t i = 0; i < count && !found; i++) {
    found = entries[i].name != nullptr && entries[i].tableNumber != 1 && sqlite3_stricmp(entries[i].name, name) == 0;
  }
  vaskmereFreeCatalog(entries, count);
  return found;
}

// A word names a table when the working set has it exactly, or the staged or head catalog has it
// in any letter case.
bool namesTable(sqlite3* db, const char* word, const ProllyHash& headCatalog) {
  uint32_t number = 0;
  if (vaskmereResolveTableName(db, word, &number) == SQLITE_OK) return true;
  const ProllyHash& staged = mainProllyBtree(db)->session.work.staged;
  return namedInCatalog(db, staged, word) || namedInCatalog(db, headCatalog, word);
}

// Sorts the positional words into one target and table names: once a target is chosen every later
// word is a table name; with --hard or --soft the first word is the target; otherwise a word that
// names no table but resolves as a revision is the target.
int sortWords(sqlite3* db, ResetRequest* request, const ProllyHash& headCatalog) {
  for (int32_t i = 0; i < request->words.count; i++) {
    const char* word = request->words.texts[i];
    if (request->target == nullptr && (request->hard || request->soft)) {
      request->target = word;
      continue;
    }
    ProllyHash commit{};
    if (request->target == nullptr && !namesTable(db, word, headCatalog) &&
        vaskmereResolveRef(db, word, &commit) == SQLITE_OK) {
      request->target = word;
      continue;
    }
    if (const int rc = request->tables.push(word); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// One call of vask_reset from the sorting of its words to the durable working set. Every failure
// sets the call's error and returns its code.
class Reset {
 public:
  Reset(sqlite3_context* context, sqlite3* db, ResetRequest& request)
      : context_(context), db_(db), p_(mainProllyBtree(db)), store_(&p_->pStore->chunkStore), request_(request) {}
  ~Reset() {
    if (confirmed_) chunkStoreUnlock(store_);
    if (saved_) vaskmereTxnStateClear(&state_);
  }
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;

  int run(const ProllyHash& headCatalog, bool headUsable) {
    if (request_.hard && request_.soft) return fail(SQLITE_ERROR, "--hard and --soft are mutually exclusive options.");
    // The target and the head it moves from are read before the writer lock: a head another
    // connection moved in between is a conflict, never adopted.
    const ProllyHash expected = p_->session.head;
    ProllyHash target{};
    const int resolved = request_.target != nullptr ? vaskmereResolveRef(db_, request_.target, &target) : SQLITE_OK;
    if (vaskmereTxnSituation(db_) == VaskmereTxnSituation::kAutocommit) {
      const int rc = lock_.acquire(db_);
      if (rc == SQLITE_BUSY) return fail(rc, kResetConflict);
      if (rc != SQLITE_OK) return fail(rc);
    }
    if (p_->session.work.mergeActive && !request_.hard) return fail(SQLITE_ERROR, kMergeInProgress);
    if (request_.tables.size() > 0) return unstageTables();
    if (request_.soft && request_.target == nullptr) return SQLITE_OK;
    if (request_.hard && vaskmereConnectionHasOpenCursors(db_)) return fail(SQLITE_LOCKED, "database table is locked");
    ProllyHash targetCatalog{};
    int rc = request_.target != nullptr ? moveBranch(resolved, expected, target, &targetCatalog)
                                        : headCatalogOf(&targetCatalog);
    if (rc != SQLITE_OK) return rc;
    if (!request_.soft && (rc = vaskmereSetSessionStaged(db_, &targetCatalog)) != SQLITE_OK) return fail(rc);
    if (!request_.hard) {
      rc = vaskmerePersistWorkingSetWithHash(db_, nullptr);
      return rc == SQLITE_OK ? succeed() : fail(rc);
    }
    return hardReset(headCatalog, headUsable, &targetCatalog);
  }

 private:
  int fail(int rc, const char* message = nullptr) {
    if (saved_) {
      rc = vaskmereRestoreTxnStateOnFailure(db_, &state_, rc);
      saved_ = false;
    }
    return vaskmereResultErrorCode(context_, rc, message);
  }

  int succeed() {
    if (saved_) vaskmereTxnStateClear(&state_);
    saved_ = false;
    return SQLITE_OK;
  }

  int unstageTables() {
    if (request_.hard || request_.soft || request_.target != nullptr) {
      return fail(SQLITE_ERROR, "table paths cannot be combined with --hard / --soft or a target ref");
    }
    int rc = resetStageNamedPaths(db_, store_, request_.tables.begin(), request_.tables.size());
    if (rc == SQLITE_NOTFOUND) return fail(SQLITE_ERROR, "table not found");
    if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db_, nullptr);
    return rc == SQLITE_OK ? rc : fail(rc);
  }

  int headCatalogOf(ProllyHash* catalog) {
    const int rc = vaskmereGetHeadCatalogHash(db_, catalog);
    return rc == SQLITE_OK ? rc : fail(rc, "failed to read HEAD");
  }

  // Confirms the head this call read and points the branch at the target in the loaded refs. From
  // here on a failure puts the session and refs back as they were saved.
  int moveBranch(int resolved, const ProllyHash& expected, const ProllyHash& target, ProllyHash* catalog) {
    if (resolved != SQLITE_OK) return fail(SQLITE_ERROR, "commit not found");
    VaskmereCommit commit{};
    int rc = vaskmereLoadCommit(db_, &target, &commit);
    *catalog = commit.catalog;
    vaskmereCommitClear(&commit);
    if (rc != SQLITE_OK) return fail(rc, "failed to load commit");
    rc = vaskmereRefreshAndConfirmHead(db_, store_, &expected);
    if (rc == SQLITE_BUSY) return fail(rc, kResetConflict);
    if (rc != SQLITE_OK) return fail(rc);
    confirmed_ = true;
    if ((rc = vaskmereSaveTxnState(db_, &state_)) != SQLITE_OK) return fail(rc);
    saved_ = true;
    rc = chunkStoreUpdateBranch(store_, sessionBranchName(p_), &target);
    if (rc == SQLITE_OK) {
      p_->session.head = target;
      rc = vaskmereClearSessionMergeState(db_);
    }
    return rc == SQLITE_OK ? rc : fail(rc);
  }

  // The tables become the target's plus the never-committed ones; those stay unstaged, so they
  // remain untracked (vask_clean still finds them) instead of joining the next commit.
  int hardReset(const ProllyHash& headCatalog, bool headUsable, const ProllyHash* targetCatalog) {
    if (prollyHashIsEmpty(targetCatalog)) return fail(SQLITE_ERROR, "no commit to reset to");
    ProllyHash tables = *targetCatalog;
    // The reset is durable at once: the caller's transaction is committed and begun again first, so
    // a later ROLLBACK cannot bring back the tables the reset replaced.
    int rc = vaskmereVcSealBranchStyleTxn(db_);
    if (rc != SQLITE_OK) return fail(rc, sqlite3_errmsg(db_));
    if (headUsable) rc = vaskmerePreserveUntrackedTablesOnHardReset(db_, store_, &headCatalog, &tables);
    if (rc == SQLITE_OK) rc = vaskmereSaveWorkingSetWithHash(db_, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    // The moved branch, the reset tables and the ones kept reach the disk in one store commit: the
    // persist below, which commits on every path here, as the merge state and with it any
    // conflicts are cleared first.
    rc = vaskmereHardReset(db_, &tables, HardResetCommit::kByCaller);
    if (rc != SQLITE_OK) return fail(rc, "hard reset failed");
    rc = vaskmereClearSessionMergeState(db_);
    if (rc == SQLITE_OK && vaskmereSessionHasConstraintViolations(db_)) {
      rc = vaskmereClearAllConstraintViolations(db_);
    }
    if (rc == SQLITE_OK) rc = vaskmereSetSessionStaged(db_, targetCatalog);
    if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db_, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    return succeed();
  }

  sqlite3_context* context_;
  sqlite3* db_;
  ProllyBtree* p_;
  ChunkStore* store_;
  ResetRequest& request_;
  VaskmereCmdWriterLock lock_;
  VaskmereTxnState state_{};
  bool saved_ = false;
  bool confirmed_ = false;
};

// A call outside any transaction opens none on the tables, so nothing has brought the connection
// up to what its store already holds: a conflict reported earlier adopted the other connection's
// commit into the store, and the retry it asked for starts from there. A commit the store has not
// seen yet is still a conflict.
int catchUpWithStore(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p->txnState != prolly::kTxnNone || vaskmereConnectionHasOpenCursors(db)) return SQLITE_OK;
  return btreeRefreshSharedWorkingState(p);
}

// Steps 1 to 3 of a reset: the database checks, the head catalog and the words.
int prepareReset(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv, ResetRequest* request,
                 ProllyHash* headCatalog, bool* headUsable) {
  int rc = vaskmereCmdRefuseDetachedHead(context, db);
  if (rc == SQLITE_OK) rc = vaskmereCmdRequireVersionedMain(context, db);
  if (rc != SQLITE_OK) return rc;
  if ((rc = catchUpWithStore(db)) != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
  *headUsable = vaskmereGetHeadCatalogHash(db, headCatalog) == SQLITE_OK && !prollyHashIsEmpty(headCatalog);
  const VaskmereCmdOption options[] = {
      {"hard", 0, 0, &request->hard, nullptr},
      {"soft", 0, 0, &request->soft, nullptr},
  };
  rc = vaskmereCmdParseArgs(context, argc, argv, options, 2, 0, &request->words);
  if (rc == SQLITE_OK && (rc = sortWords(db, request, *headCatalog)) != SQLITE_OK) vaskmereResultErrorCode(context, rc);
  return rc;
}

}  // namespace

void vaskmereResetFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  const bool topLevelSavepoint = vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint;
  ResetRequest request;
  ProllyHash headCatalog{};
  bool headUsable = false;
  int rc = prepareReset(context, db, argc, argv, &request, &headCatalog, &headUsable);
  if (rc == SQLITE_OK) {
    Reset reset(context, db, request);
    rc = reset.run(headCatalog, headUsable);
  }
  if (rc != SQLITE_OK) {
    // The failure is the call's result; the caller's savepoint transaction is committed as it is.
    if (topLevelSavepoint) (void)sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return;
  }
  if ((rc = vaskmereVcSealActiveSavepoints(db)) != SQLITE_OK) {
    vaskmereResultErrorCode(context, rc);
    return;
  }
  sqlite3_result_int(context, 0);
}

int vaskmereResetRegister(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  const int rc = vaskmereRegisterFunction(db, "vask_clean", -1, kFlags, nullptr, vaskmereCleanFunc);
  return rc == SQLITE_OK ? vaskmereRegisterFunction(db, "vask_reset", -1, kFlags, nullptr, vaskmereResetFunc) : rc;
}
