/*
 * Changes the session's constraint-violations hash and then writes the working set, so that the
 * stored state follows the session.
 */
#include "vc/session_violations.h"

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "vc/cmd_txn.h"

int vaskmereInstallSessionViolations(sqlite3* db, const ProllyHash* hash) {
  // Comes first, since the write below is passed no violations hash of its own.
  const int rc = vaskmereSetSessionConstraintViolationsCatalog(db, hash);
  if (rc != SQLITE_OK) return rc;
  const VaskmereTxnSituation situation = vaskmereTxnSituation(db);
  if (situation == VaskmereTxnSituation::kAutocommit || situation == VaskmereTxnSituation::kTopLevelSavepoint) {
    return vaskmerePersistWorkingSetWithHash(db, nullptr);
  }
  return vaskmereSaveWorkingSetWithHash(db, nullptr);
}

int vaskmereClearAllConstraintViolations(sqlite3* db) {
  // A null connection counts as nothing to clear, not as an error.
  ProllyBtree* p = db != nullptr ? mainProllyBtree(db) : nullptr;
  if (p == nullptr || p->pStore == nullptr) return SQLITE_OK;
  return vaskmereInstallSessionViolations(db, nullptr);
}
