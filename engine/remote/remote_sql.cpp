/*
 * Registers the SQL functions and the table of the remote layer, and holds the steps their
 * implementations share: opening a configured remote, wording its failure, closing it and moving
 * the session to a commit. The four sync procedures enter through one dispatcher, which resets the
 * connection's sync error state and then picks the procedure from the function's user data.
 * Failures reported through remoteSqlResultError seal the active savepoints before the SQL error
 * is set. The message helpers read the remote, so they have to run before remoteSqlClose.
 */
#include "remote/remote_sql.h"

#include <cstring>

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "remote/remote_capture.h"
#include "remote/sync_error_reset.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/txn_state.h"

extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

// SQLITE_DIRECTONLY keeps these functions out of triggers, views and other schema expressions, so
// opening a database cannot make its schema call them.
constexpr int kProcedureFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;

// Matches the name byte for byte, case included, and passes over entries without a name. The
// result points into `refs` and lasts only as long as that array is unchanged.
const ChunkStoreRemote* findRemote(const RefsState& refs, const char* name) {
  for (int32_t i = 0; i < refs.remoteCount; ++i) {
    if (refs.remotes[i].name != nullptr && std::strcmp(refs.remotes[i].name, name) == 0) return &refs.remotes[i];
  }
  return nullptr;
}

// The remote's own text of its failure; null when it has none.
const char* ownMsg(VaskmereRemote* remote) {
  if (remote == nullptr || remote->errMsg == nullptr) return nullptr;
  const char* own = remote->errMsg(remote);
  // An empty text counts as none, so that callers go on to their next source of words.
  return own != nullptr && own[0] != '\0' ? own : nullptr;
}

// What the remote recorded, so that the caller reads the words of the record the application gets
// rather than the procedure's catch-all (a refs answer that does not decode is a protocol error).
const char* recordedMsg(VaskmereRemote* remote) {
  if (remote == nullptr || remote->capture == nullptr || remote->capture->captured == 0) return nullptr;
  return remoteMessageText(remote->capture->messageKind);
}

}  // namespace

bool remoteSqlArgumentText(sqlite3_context* context, sqlite3* db, sqlite3_value* value, const char** text) {
  if (cmdValueText(context, value, text) == SQLITE_OK) return true;
  (void)vaskmereVcSealActiveSavepoints(db);
  return false;
}

void remoteSqlRestoreAndReport(sqlite3_context* context, sqlite3* db, VaskmereTxnState* state, int rc,
                               const char* text) {
  // The restore gives back `rc` when it succeeds. If `rc` is SQLITE_BUSY and the restore returns
  // SQLITE_NOMEM, the call fails with SQLITE_NOMEM and `text` is dropped.
  const int restored = vaskmereRestoreTxnStateOnFailure(db, state, rc);
  if (restored != rc) return (void)remoteSqlResultError(context, db, restored, sqlite3_errstr(restored));
  (void)remoteSqlResultError(context, db, rc, text);
}

ChunkStore* remoteSqlMainStore(sqlite3* db) { return &mainProllyBtree(db)->pStore->chunkStore; }

int remoteSqlResultError(sqlite3_context* context, sqlite3* db, int rc, const char* text) {
  (void)vaskmereVcSealActiveSavepoints(db);
  return vaskmereResultErrorCode(context, rc, text);
}

const char* remoteSqlRemoteMsg(VaskmereRemote* remote, int rc) {
  if (const char* own = ownMsg(remote); own != nullptr) return own;
  switch (rc) {
    case SQLITE_BUSY:
      return "push failed (remote refs changed)";
    case SQLITE_TOOBIG:
      return "remote payload too large";
    case SQLITE_CONSTRAINT:
      return "not a fast-forward of the remote branch (use force to overwrite)";
    case SQLITE_AUTH:
      return "remote unauthorized";
    default:
      break;
  }
  // A code without a fixed text, such as SQLITE_CORRUPT, gets the recorded words here, or null.
  return recordedMsg(remote);
}

const char* remoteSqlRemoteOwnMsg(VaskmereRemote* remote) {
  const char* own = ownMsg(remote);
  return own != nullptr ? own : recordedMsg(remote);
}

const char* remoteSqlReceiveMsg(VaskmereRemote* remote, int rc) {
  return rc == SQLITE_BUSY ? remoteSqlRemoteOwnMsg(remote) : remoteSqlRemoteMsg(remote, rc);
}

int remoteSqlOpenNamed(sqlite3* db, const char* name, RemoteOperation operation, VaskmereRemote** remote) {
  *remote = nullptr;
  const ChunkStoreRemote* configured = findRemote(remoteSqlMainStore(db)->refs, name);
  if (configured == nullptr || configured->url == nullptr) return SQLITE_NOTFOUND;
  int rc = SQLITE_OK;
  *remote = openRemoteByUrl(db->pVfs, configured->url, operation, &rc, db);
  if (*remote != nullptr) return SQLITE_OK;
  // An open that yields no remote and no error code still has to fail; SQLITE_CANTOPEN makes
  // remoteSqlReportOpenError answer with the bad URL text.
  return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
}

void remoteSqlReportOpenError(sqlite3_context* context, sqlite3* db, int rc) {
  // The two lookup codes reach SQL as plain SQLITE_ERROR with a specific text; other codes keep
  // their value.
  if (rc == SQLITE_NOTFOUND) return (void)remoteSqlResultError(context, db, SQLITE_ERROR, "remote not found");
  if (rc == SQLITE_CANTOPEN) return (void)remoteSqlResultError(context, db, SQLITE_ERROR, kRemoteBadUrlText);
  (void)remoteSqlResultError(context, db, rc, nullptr);
}

void remoteSqlClose(VaskmereRemote* remote, int rc) {
  // Null is accepted, so a path whose open failed can share the same clean-up.
  if (remote == nullptr) return;
  vaskmereSyncErrorRemoteFinish(remote, rc);
  remote->close(remote);
}

int remoteSqlResetSessionToCommit(sqlite3* db, const char* branch, const ProllyHash& commit,
                                  HardResetCommit storeCommit) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  VaskmereCommit loaded{};
  int rc = vaskmereLoadCommit(db, &commit, &loaded);
  // Copied out because the commit is cleared before the reset uses its catalog. The clear also
  // runs after a failed load, which the zero initialisation of `loaded` allows for.
  const ProllyHash catalog = loaded.catalog;
  vaskmereCommitClear(&loaded);
  // The branch goes first, since the reset persists the working state for the session's current
  // branch.
  if (rc == SQLITE_OK && branch != nullptr) rc = vaskmereSetSessionBranch(db, branch);
  if (rc == SQLITE_OK) rc = vaskmereHardReset(db, &catalog, storeCommit);
  if (rc != SQLITE_OK) return rc;
  p->session.head = commit;
  return alignSavepoints(p);
}

void vaskSyncFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  sqlite3_stmt* statement = reinterpret_cast<sqlite3_stmt*>(context->pVdbe);
  if (db == nullptr || statement == nullptr) return (void)vaskmereResultErrorCode(context, SQLITE_MISUSE);
  // The user data is the enum value itself cast to a pointer, not an address, so it must not be
  // dereferenced or freed.
  const auto operation = static_cast<RemoteOperation>(reinterpret_cast<intptr_t>(sqlite3_user_data(context)));
  SyncErrorState* state = nullptr;
  if (const int rc = syncErrorStateGet(db, &state); rc != SQLITE_OK) {
    return (void)vaskmereResultErrorCode(context, rc);
  }
  syncErrorStateReset(state, statement, operation);
  // There is no default: a new RemoteOperation needs a case here as well as a row in the
  // registration table, or its call ends without a result, which SQL sees as NULL.
  switch (operation) {
    case kRemoteFetch:
      return vaskFetch(context, db, argc, argv);
    case kRemotePush:
      return vaskPush(context, db, argc, argv);
    case kRemotePull:
      return vaskPull(context, db, argc, argv);
    case kRemoteClone:
      return vaskClone(context, db, argc, argv);
  }
}

int vaskmereRemoteSqlRegister(sqlite3* db) {
  int rc = vaskmereRegisterFunction(db, "vask_remote", -1, kProcedureFlags, nullptr, vaskRemoteFunc);
  const struct {
    const char* name;
    RemoteOperation operation;
  } procedures[] = {
      {"vask_push", kRemotePush},
      {"vask_fetch", kRemoteFetch},
      {"vask_pull", kRemotePull},
      {"vask_clone", kRemoteClone},
  };
  // The first failure skips the registrations after it and becomes the result; those already made
  // are not undone here.
  for (const auto& procedure : procedures) {
    if (rc != SQLITE_OK) break;
    rc = vaskmereRegisterFunction(db, procedure.name, -1, kProcedureFlags,
                                  reinterpret_cast<void*>(intptr_t{procedure.operation}), vaskSyncFunc);
  }
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, "vask_creds_new", -1, kProcedureFlags, nullptr, vaskCredsNewFunc);
  }
  if (rc == SQLITE_OK) rc = vaskmereRegisterFunction(db, "vask_creds", -1, kProcedureFlags, nullptr, vaskCredsFunc);
  if (rc == SQLITE_OK) rc = vaskmereRegisterModule(db, "vask_remotes", &remotesModule);
  return rc;
}
