// vask_clone(url): an empty database takes every branch and tag of the remote, "origin" as its
// remote, and the working tables of the remote's default branch.
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "btree/prolly_btree.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refs/refs_operations.h"
#include "remote/remote_sql.h"
#include "remote/transfer.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/system_table.h"
#include "vc/txn_state.h"
#include "vc/uncommitted_changes.h"

extern "C" {
#include "sqliteInt.h"
}

namespace {

constexpr const char* kNotEmpty = "database is not empty — clone into a fresh database";

bool schemeKnown(const char* url) {
  for (const char* scheme : {"file://", "http://", "https://"}) {
    if (std::strncmp(url, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

const char* cloneFailureText(CloneFailure failure, VaskmereRemote* remote, int rc) {
  if (failure == CloneFailure::kNotEmpty) return kNotEmpty;
  if (failure == CloneFailure::kDefaultBranch) return "default branch missing from cloned refs";
  if (failure == CloneFailure::kOrigin) return "failed to add origin remote";
  if (failure == CloneFailure::kWorkingTree) return "failed to initialize working tree from default branch";
  const char* text = remoteSqlReceiveMsg(remote, rc);
  if (text == nullptr && rc == SQLITE_BUSY_SNAPSHOT) text = "clone failed (graph changed during install; retry)";
  return text != nullptr ? text : "clone failed";
}

class Clone {
 public:
  Clone(sqlite3_context* context, sqlite3* db, const char* url)
      : context_(context), db_(db), url_(url), store_(remoteSqlMainStore(db)) {}
  ~Clone() {
    if (saved_) vaskmereTxnStateClear(&state_);
  }
  Clone(const Clone&) = delete;
  Clone& operator=(const Clone&) = delete;

  void run() {
    int changed = 0;
    int rc = vaskmereHasUncommittedChanges(db_, &changed);
    if (rc != SQLITE_OK) return (void)remoteSqlResultError(context_, db_, rc, nullptr);
    if (changed != 0) {
      return (void)remoteSqlResultError(context_, db_, SQLITE_ERROR,
                                        "database has uncommitted changes — clone into a fresh database");
    }
    // Refused here before any transfer; the install checks again under the writer lock.
    if (!vaskmereCloneTargetEmpty(store_)) return (void)remoteSqlResultError(context_, db_, SQLITE_ERROR, kNotEmpty);
    if ((rc = vaskmereSaveTxnState(db_, &state_)) != SQLITE_OK) {
      return (void)remoteSqlResultError(context_, db_, rc, nullptr);
    }
    saved_ = true;
    // A collection in the install window must leave what the failure path puts back.
    kept_.emplace(db_, store_, state_);
    VaskmereRemote* remote = openRemoteByUrl(db_->pVfs, url_, kRemoteClone, &rc, db_);
    if (remote == nullptr) {
      if (rc != SQLITE_OK) return fail(rc, nullptr);
      if (!schemeKnown(url_)) {
        return fail(SQLITE_ERROR, kRemoteBadUrlText);
      }
      return fail(SQLITE_CANTOPEN, "failed to open remote");
    }
    CloneFailure failure = CloneFailure::kNone;
    // The working tables are set up under the install's writer lock and reach the disk in its commit:
    // a writer let in before them would begin on the installed refs and keep them from being written,
    // and a power loss cannot keep the refs without them.
    rc = vaskmereClone(db_, store_, remote, url_, &failure, [this](CloneFailure* why) { return setUpWorkingTree(why); });
    // A copy: an HTTP remote's text goes with the remote.
    const std::string text = rc != SQLITE_OK ? cloneFailureText(failure, remote, rc) : "";
    remoteSqlClose(remote, rc);
    if (rc != SQLITE_OK) return fail(failure == CloneFailure::kTransfer ? rc : SQLITE_ERROR, text.c_str());
    sqlite3ExpirePreparedStatements(db_, 0);
    vaskmereTxnStateClear(&state_);
    saved_ = false;
    sqlite3_result_int(context_, 0);
    chunkStoreUnlock(store_);
  }

 private:
  // The default branch's commit as the connection's branch, head and tables, stored but not
  // committed: the install commits them with the refs.
  int setUpWorkingTree(CloneFailure* failure) {
    if (remoteCloneBeforeWorkingTreeHook != nullptr) remoteCloneBeforeWorkingTreeHook(db_);
    const char* name = store_->refs.defaultBranch != nullptr ? store_->refs.defaultBranch : "main";
    ProllyHash head{};
    if (chunkStoreFindBranch(store_, name, &head) != SQLITE_OK || prollyHashIsEmpty(&head)) {
      *failure = CloneFailure::kDefaultBranch;
      return SQLITE_ERROR;
    }
    char* branch = sqlite3_mprintf("%s", name);
    if (branch == nullptr) return SQLITE_NOMEM;
    const int rc = remoteSqlResetSessionToCommit(db_, branch, head, HardResetCommit::kByCaller);
    sqlite3_free(branch);
    if (rc == SQLITE_OK) return SQLITE_OK;
    *failure = CloneFailure::kWorkingTree;
    return SQLITE_ERROR;
  }

  void fail(int rc, const char* text) {
    saved_ = false;
    remoteSqlRestoreAndReport(context_, db_, &state_, rc, text);
  }

  sqlite3_context* context_;
  sqlite3* db_;
  const char* url_;
  ChunkStore* store_;
  VaskmereTxnState state_{};
  bool saved_ = false;
  std::optional<VaskmereKeptTxnState> kept_;
};

}  // namespace

void (*remoteCloneBeforeWorkingTreeHook)(sqlite3* db) = nullptr;

void vaskClone(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv) {
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return vaskmereVcResultError(context, db, "no database");
  if (argc == 0) return vaskmereVcResultError(context, db, "usage: vask_clone(url)");
  const char* url = nullptr;
  if (cmdValueText(context, argv[0], &url) != SQLITE_OK) return (void)vaskmereVcSealActiveSavepoints(db);
  if (url == nullptr) return vaskmereVcResultError(context, db, "url required");
  if (argc > 1) return vaskmereVcResultError(context, db, "too many arguments");
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) {
    return (void)remoteSqlResultError(context, db, rc, nullptr);
  }
  Clone(context, db, url).run();
}
