#include "vc/cmd_txn.h"

#include "btree/branch_reload.h"
#include "btree/branch_state.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "vc/cmd_errors.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

int execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

bool inTransaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

// The caller's transaction or a statement's open cursors pin the view. A read transaction left over
// in autocommit with nothing reading pins nothing, as a transaction start treats it.
bool viewPinned(sqlite3* db, const ProllyBtree& p) {
  if (p.txnState == prolly::kTxnNone) return false;
  return p.txnState == prolly::kTxnWrite || inTransaction(db) || vaskmereConnectionHasOpenCursors(db);
}

}  // namespace

VaskmereTxnSituation vaskmereTxnSituation(sqlite3* db) {
  if (!inTransaction(db)) return VaskmereTxnSituation::kAutocommit;
  if (db->pSavepoint == nullptr) return VaskmereTxnSituation::kExplicit;
  // nSavepoint counts only the savepoints opened inside a transaction, not the one that opened it.
  if (db->isTransactionSavepoint && db->nSavepoint == 0) return VaskmereTxnSituation::kTopLevelSavepoint;
  return VaskmereTxnSituation::kNestedSavepoint;
}

int vaskmereVcSealActiveSavepoints(sqlite3* db) {
  while (db->pSavepoint != nullptr) {
    char* sql = sqlite3_mprintf("RELEASE SAVEPOINT \"%w\"", db->pSavepoint->zName);
    if (sql == nullptr) return SQLITE_NOMEM;
    const int rc = execute(db, sql);
    sqlite3_free(sql);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int vaskmereVcSealEnclosingTxn(sqlite3* db) {
  // In autocommit the only open transaction is the calling statement's own, which ends with it;
  // SQLite refuses a COMMIT there ("no transaction is active").
  return inTransaction(db) ? execute(db, "COMMIT") : SQLITE_OK;
}

int vaskmereVcSealTopLevelSavepointTxn(sqlite3* db) {
  if (vaskmereTxnSituation(db) != VaskmereTxnSituation::kTopLevelSavepoint) return SQLITE_OK;
  return execute(db, "COMMIT");
}

int vaskmereVcSealBranchStyleTxn(sqlite3* db) {
  if (!inTransaction(db)) return SQLITE_OK;
  int rc = vaskmereVcSealActiveSavepoints(db);
  if (rc != SQLITE_OK || !inTransaction(db)) return rc;
  rc = execute(db, "COMMIT");
  if (rc == SQLITE_OK) rc = execute(db, "BEGIN");
  return rc;
}

void vaskmereVcResultError(sqlite3_context* context, sqlite3* db, const char* message) {
  (void)vaskmereVcSealActiveSavepoints(db);  // the message matters more than a failed release
  sqlite3_result_error(context, message, -1);
}

void vaskmereVcResultErrorCode(sqlite3_context* context, sqlite3* db, int rc) {
  (void)vaskmereVcSealActiveSavepoints(db);
  vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc));
}

VaskmereCmdWriterLock::~VaskmereCmdWriterLock() {
  if (held_ != nullptr) chunkStoreUnlock(held_);
}

int VaskmereCmdWriterLock::acquire(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  const int rc = btreeLockAndCatchUp(p);
  if (rc == SQLITE_OK) held_ = &p->pStore->chunkStore;
  return rc;
}

int vaskmereCmdCatchUp(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || viewPinned(db, *p)) return SQLITE_OK;
  // What the file holds, then what this store adopted from it under a lock taken since.
  int rc = btreeRefreshFromDisk(p);
  if (rc == SQLITE_OK) rc = btreeRefreshSharedWorkingState(p);
  return rc;
}

bool vaskmereConnectionHasOpenCursors(sqlite3* db) {
  const ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return false;
  for (const ProllyBtCursor* cur = p->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cur->base.pBtree == reinterpret_cast<const Btree*>(p)) return true;
  }
  return false;
}

bool vaskmereCallerUsesTablesAfter(sqlite3_context* context) {
  auto* statement = reinterpret_cast<sqlite3_stmt*>(context->pVdbe);
  return vaskmereConnectionHasOpenCursors(sqlite3_context_db_handle(context)) ||
         (statement != nullptr && !sqlite3_stmt_readonly(statement));
}

int vaskmereCursorsPinOlderView(sqlite3* db, bool* older) {
  *older = false;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || !vaskmereConnectionHasOpenCursors(db)) return SQLITE_OK;
  BranchState state;
  const int rc = btreeLoadBranchState(&p->pStore->chunkStore, sessionBranchName(p), 0, &state);
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  *older = !(state.working == p->committedCatalog) ||
           (!prollyHashIsEmpty(&state.head) && !(state.head == p->session.head));
  btreeClearBranchState(&state);
  return SQLITE_OK;
}

int vaskmerePrimeSchemaCache(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT name FROM main.sqlite_master LIMIT 1", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  do {
    rc = sqlite3_step(stmt);
  } while (rc == SQLITE_ROW);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}
