/*
 * Binds the SQL names of the merge-like procedures to their handlers on one connection; the first
 * registration that fails ends the chain and its code is returned.
 */
#include "merge/merge_procedure.h"
#include "merge/replay_procedures.h"
#include "vc/sql_registration.h"

namespace {

// SQLITE_DIRECTONLY bars these functions from triggers and views, so a stored definition cannot
// start a merge.
constexpr int kProcedureFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;

}  // namespace

int vaskmereMergeRegister(sqlite3* db) {
  int rc = vaskmereRegisterFunction(db, "vask_merge", -1, kProcedureFlags, nullptr, vaskmereMergeFunc);
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, "vask_cherry_pick", -1, kProcedureFlags, nullptr, vaskmereCherryPickFunc);
  }
  if (rc == SQLITE_OK)
    rc = vaskmereRegisterFunction(db, "vask_revert", -1, kProcedureFlags, nullptr, vaskmereRevertFunc);
  return rc;
}

int vaskmereMergeBaseRegister(sqlite3* db) {
  return vaskmereRegisterFunction(db, "vask_merge_base", -1, kProcedureFlags, nullptr, vaskMergeBaseFunc);
}
