// vask_pull(remote, branch): a fetch of the branch, then the local branch created at the fetched
// commit or fast-forwarded to it (the working tables too when it is the current branch); a current
// branch that has diverged from the fetched one gets the remote-tracking branch merged in.
#include <cstring>
#include <string>

#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"
#include "merge/merge_procedure.h"
#include "objects/hash_text.h"
#include "remote/remote_sql.h"
#include "remote/transfer.h"
#include "vc/branch_dirty.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/merge_base.h"
#include "vc/refs_transaction.h"
#include "vc/session_revision.h"
#include "vc/system_table.h"
#include "vc/txn_state.h"
#include "vc/uncommitted_changes.h"

namespace {

constexpr const char* kBranchMissing = "fetch failed: branch not found on remote";
constexpr const char* kUncommittedChanges = "cannot pull with uncommitted changes";

struct PullAdvance {
  const char* branch;
  ProllyHash commit;
  bool create;
  bool keepStoredWork = false;  // refuse to move a branch whose stored working set holds work
  bool refusedStoredWork = false;
};

// A moved branch's stored working set is stale and gets dropped, so one that holds uncommitted work
// (another connection's, on a branch that is not the puller's) keeps the branch where it is.
int refuseStoredWork(ChunkStore* store, PullAdvance* advance) {
  ChunkStoreBranch branch{const_cast<char*>(advance->branch), {}, {}};
  int rc = chunkStoreFindBranch(store, advance->branch, &branch.commitHash);
  if (rc == SQLITE_OK) rc = chunkStoreGetBranchWorkingSet(store, advance->branch, &branch.workingSetHash);
  bool dirty = false;
  if (rc == SQLITE_OK) rc = vaskmereStoredBranchIsDirty(store, branch, &dirty);
  if (rc != SQLITE_OK || !dirty) return rc;
  advance->refusedStoredWork = true;
  return SQLITE_CONSTRAINT;
}

int mutatePullAdvance(sqlite3*, ChunkStore* store, void* context) {
  auto* advance = static_cast<PullAdvance*>(context);
  if (advance->create) return chunkStoreAddBranch(store, advance->branch, &advance->commit);
  if (advance->keepStoredWork) {
    if (const int rc = refuseStoredWork(store, advance); rc != SQLITE_OK) return rc;
  }
  return chunkStoreUpdateBranch(store, advance->branch, &advance->commit);
}

class Pull {
 public:
  Pull(sqlite3_context* context, sqlite3* db, const char* remote, const char* branch)
      : context_(context), db_(db), remote_(remote), branch_(branch), store_(remoteSqlMainStore(db)) {}
  ~Pull() {
    if (saved_) vaskmereTxnStateClear(&state_);
  }
  Pull(const Pull&) = delete;
  Pull& operator=(const Pull&) = delete;

  void run() {
    int rc = vaskmereSaveTxnState(db_, &state_);
    if (rc != SQLITE_OK) return (void)remoteSqlResultError(context_, db_, rc, nullptr);
    saved_ = true;
    VaskmereRemote* remote = nullptr;
    if ((rc = remoteSqlOpenNamed(db_, remote_, kRemotePull, &remote)) != SQLITE_OK) {
      return remoteSqlReportOpenError(context_, db_, rc);
    }
    rc = vaskmereFetch(db_, store_, remote, remote_, branch_);
    // A copy: an HTTP remote's text goes with the remote. The fixed texts of fetch and push are not
    // a pull's: a file remote that was busy reports the engine's text for the code.
    const char* remoteText = rc != SQLITE_OK ? remoteSqlRemoteOwnMsg(remote) : nullptr;
    const std::string text = remoteText != nullptr ? remoteText : "";
    remoteSqlClose(remote, rc);
    if (rc != SQLITE_OK) {
      return fail(rc, !text.empty() ? text.c_str() : rc == SQLITE_NOTFOUND ? kBranchMissing : nullptr);
    }
    ProllyHash fetched{};
    if (chunkStoreFindTracking(store_, remote_, branch_, &fetched) != SQLITE_OK || prollyHashIsEmpty(&fetched)) {
      return fail(SQLITE_ERROR, "tracking branch not found after fetch");
    }
    ProllyHash local{};
    if (chunkStoreFindBranch(store_, branch_, &local) != SQLITE_OK) return createBranch(fetched);
    if (local == fetched) return succeed();
    ProllyHash base{};
    if ((rc = vaskmereFindAncestorOnStore(store_, fetched, local, &base)) != SQLITE_OK) return fail(rc, nullptr);
    // The local branch already holds everything fetched: nothing to pull.
    if (base == fetched) return succeed();
    if (!(base == local)) return pullDiverged(fetched);
    fastForward(local, fetched);
  }

 private:
  bool isCurrentBranch() const { return std::strcmp(sessionBranchName(mainProllyBtree(db_)), branch_) == 0; }

  void createBranch(const ProllyHash& fetched) {
    const VaskmereRefsExpectation absent{branch_, nullptr};
    PullAdvance advance{branch_, fetched, true};
    const int rc = vaskmereMutateRefsExpected(db_, &absent, 1, mutatePullAdvance, &advance);
    if (rc == SQLITE_BUSY) return peerConflict();
    if (rc != SQLITE_OK) return fail(SQLITE_ERROR, "failed to create local branch");
    succeed();
  }

  // Only the current branch has working tables a merge can leave its result or conflicts in.
  void pullDiverged(const ProllyHash& fetched) {
    if (!isCurrentBranch()) return fail(SQLITE_ERROR, "cannot pull non-current branch without fast-forward");
    // The merge saves and consumes a state of its own; the fetch stays whatever the merge ends in.
    vaskmereTxnStateClear(&state_);
    saved_ = false;
    char* tracking = sqlite3_mprintf("%s/%s", remote_, branch_);
    if (tracking == nullptr) return (void)vaskmereResultErrorCode(context_, SQLITE_NOMEM);
    // A local branch of the same name comes first when the text is resolved, and another fetch may
    // have moved the entry since: the fetched commit is then named by its hash.
    ProllyHash named{};
    char hash[kHashTextLength + 1];
    const char* ref = tracking;
    if (vaskmereResolveRef(db_, tracking, &named) != SQLITE_OK || !(named == fetched)) {
      vaskmereHashToHex(fetched, hash);
      ref = hash;
    }
    const int rc = vaskmereMergeRef(db_, context_, ref, nullptr, 0, 0, 0);
    sqlite3_free(tracking);
    // A merge that did not end cleanly has set the call's result itself.
    if (rc == SQLITE_OK) sqlite3_result_int(context_, 0);
  }

  void fastForward(const ProllyHash& local, const ProllyHash& fetched) {
    const bool current = isCurrentBranch();
    int rc = SQLITE_OK;
    // The current branch's tables are found clean and then replaced: both under the writer lock, in
    // line with what other connections committed, or a transaction committed between is lost.
    VaskmereCmdWriterLock lock;
    if (current) {
      if ((rc = lock.acquire(db_)) != SQLITE_OK) return rc == SQLITE_BUSY ? peerConflict() : fail(rc, nullptr);
      int changed = 0;
      if ((rc = vaskmereHasUncommittedChanges(db_, &changed)) != SQLITE_OK) return fail(rc, nullptr);
      if (changed != 0) return fail(SQLITE_ERROR, kUncommittedChanges);
    }
    const VaskmereRefsExpectation atLocal{branch_, &local};
    PullAdvance advance{branch_, fetched, false};
    // The current branch's work was looked at above, under the same lock.
    advance.keepStoredWork = !current;
    rc = vaskmereMutateRefsExpected(db_, &atLocal, 1, mutatePullAdvance, &advance);
    if (rc == SQLITE_BUSY) return peerConflict();
    if (advance.refusedStoredWork) return fail(SQLITE_ERROR, kUncommittedChanges);
    if (rc != SQLITE_OK) return fail(rc, "failed to update branch");
    if (current && remoteSqlResetSessionToCommit(db_, nullptr, fetched) != SQLITE_OK) {
      return fail(SQLITE_ERROR, "failed to update working tree from branch");
    }
    vaskmereTxnStateClear(&state_);
    saved_ = false;
    if ((rc = vaskmereVcSealBranchStyleTxn(db_)) != SQLITE_OK) {
      return (void)remoteSqlResultError(context_, db_, rc, nullptr);
    }
    sqlite3_result_int(context_, 0);
  }

  void succeed() {
    vaskmereTxnStateClear(&state_);
    saved_ = false;
    sqlite3_result_int(context_, 0);
  }

  void peerConflict() {
    const int restored = vaskmereRestoreTxnStateOnFailure(db_, &state_, SQLITE_BUSY);
    saved_ = false;
    (void)vaskmereVcSealActiveSavepoints(db_);
    if (restored != SQLITE_BUSY) return (void)vaskmereResultErrorCode(context_, restored);
    vaskmereCmdResultPeerBranchBusy(context_, "pull");
  }

  void fail(int rc, const char* text) {
    saved_ = false;
    remoteSqlRestoreAndReport(context_, db_, &state_, rc, text);
  }

  sqlite3_context* context_;
  sqlite3* db_;
  const char* remote_;
  const char* branch_;
  ChunkStore* store_;
  VaskmereTxnState state_{};
  bool saved_ = false;
};

}  // namespace

void vaskPull(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv) {
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return vaskmereVcResultError(context, db, "no database");
  if (argc < 2) return vaskmereVcResultError(context, db, "usage: vask_pull(remote, branch)");
  const char* remote = nullptr;
  const char* branch = nullptr;
  if (!remoteSqlArgumentText(context, db, argv[0], &remote) || !remoteSqlArgumentText(context, db, argv[1], &branch)) {
    return;
  }
  if (remote == nullptr || branch == nullptr) return vaskmereVcResultError(context, db, "remote and branch required");
  if (argc > 2) return vaskmereVcResultError(context, db, "too many arguments");
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) {
    return (void)remoteSqlResultError(context, db, rc, nullptr);
  }
  Pull(context, db, remote, branch).run();
}
