/*
 * Settles the data conflicts of one table from an SQL call. conflictsResolveFunc parses the
 * arguments and loads the table's conflicts, then either only drops the entry (ours) or writes
 * theirs' rows first and drops the entry after (theirs), under a saved transaction state. A table
 * without an entry goes to conflictsResolveFinishNoConflictTable. Failing steps set the SQL error
 * themselves, so the final 0 is set only when the code is SQLITE_OK.
 */
#include "merge/conflicts_resolve.h"

#include "btree/raw_row_edit.h"
#include "merge/conflicts_store.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/txn_state.h"

namespace {

constexpr const char* kUsage = "usage: vask_conflicts_resolve('--ours'|'--theirs','table')";
constexpr const char* kSchemaConflict =
    "Unable to automatically resolve schema conflicts since data changes may not have been fully merged yet. Abort "
    "this merge, align the schemas on one side, then rerun the merge.";
constexpr const char* kTheirsFailed = "failed to apply theirs value";

void resultCode(sqlite3_context* context, int rc) {
  if (rc == SQLITE_NOMEM) {
    sqlite3_result_error_nomem(context);
    return;
  }
  sqlite3_result_error(context, sqlite3ErrStr(rc), -1);
  // Must follow sqlite3_result_error, which resets the code to SQLITE_ERROR.
  sqlite3_result_error_code(context, rc);
}

// Writes theirs' rows over the table's conflicting rows, in stored order.
int applyTheirs(sqlite3* db, const ConflictTable& table) {
  // Stops at the first failure with earlier rows already written; undoing them is left to
  // resolveTheirs.
  for (int32_t i = 0; i < table.rowCount; i++) {
    const ConflictRow& row = table.rows[i];
    const int rc = vaskmereApplyRawRowMutation(db, table.name, row.key, row.keyLength, row.intKey, row.theirs,
                                               row.theirsLength);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// --theirs: the rows and the dropped entry, or, on any failure, the state as it was.
int resolveTheirs(sqlite3_context* context, sqlite3* db, ChunkStore* store, const ConflictTable& table) {
  VaskmereTxnState saved{};
  // Taken before the first row is written, so that a failure in either later step can bring back
  // both the rows and the conflict entry.
  int rc = vaskmereSaveTxnState(db, &saved);
  if (rc != SQLITE_OK) {
    resultCode(context, rc);
    return rc;
  }
  rc = applyTheirs(db, table);
  if (rc != SQLITE_OK) {
    vaskmereRestoreTxnStateOnFailure(db, &saved, rc);
    sqlite3_result_error(context, kTheirsFailed, -1);
    return rc;
  }
  int found = 0;
  rc = removeConflictTableFromCatalog(db, store, table.name, &found);
  if (rc != SQLITE_OK) {
    vaskmereRestoreTxnStateOnFailure(db, &saved, rc);
    resultCode(context, rc);
    return rc;
  }
  // Both steps succeeded: the saved state is released without being restored.
  vaskmereTxnStateClear(&saved);
  return SQLITE_OK;
}

}  // namespace

void conflictsResolveFinishNoConflictTable(sqlite3_context* context, sqlite3* db, const char* table) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=?1", -1, &stmt,
                              nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
  // SQLITE_ROW means that the table exists and SQLITE_DONE that it does not; other codes are
  // errors.
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_DONE) {
    sqlite3_result_error(context, "table not found", -1);
    return;
  }
  if (rc != SQLITE_ROW) {
    resultCode(context, rc);
    return;
  }
  const VaskmereTxnSituation situation = vaskmereTxnSituation(db);
  // In a transaction opened with BEGIN the savepoints are left as they are.
  if (situation == VaskmereTxnSituation::kAutocommit || situation == VaskmereTxnSituation::kTopLevelSavepoint) {
    rc = vaskmereVcSealActiveSavepoints(db);
    if (rc != SQLITE_OK) {
      resultCode(context, rc);
      return;
    }
  }
  sqlite3_result_int(context, 0);
}

void conflictsResolveFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  uint32_t ours = 0;
  uint32_t theirs = 0;
  const VaskmereCmdOption options[] = {
      {"ours", 0, 0, &ours, nullptr},
      {"theirs", 0, 0, &theirs, nullptr},
  };
  VaskmereCmdArgs words{};
  if (vaskmereCmdParseArgs(context, argc, argv, options, 2, 0, &words) != SQLITE_OK) return;
  // Exactly one flag and exactly one non-null name: giving both flags, or neither, makes the two
  // tests equal and ends in the usage error.
  const bool usable = (ours != 0) != (theirs != 0) && words.count == 1 && words.texts[0] != nullptr;
  const char* name = usable ? words.texts[0] : nullptr;
  vaskmereCmdArgsClear(&words);
  if (!usable) {
    sqlite3_result_error(context, kUsage, -1);
    return;
  }
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) {
    sqlite3_result_error(context, "no database", -1);
    return;
  }
  ConflictTable table{};
  int found = 0;
  int rc = loadConflictTable(db, store, name, &table, &found);
  if (rc != SQLITE_OK) {
    resultCode(context, rc);
    return;
  }
  if (!found) {
    conflictsResolveFinishNoConflictTable(context, db, name);
    return;
  }
  // An entry without rows stands for a schema conflict, where there are no rows to choose between.
  // It is checked before either side is applied, so --ours is refused as well.
  if (table.rowCount == 0) {
    freeConflictTable(&table);
    sqlite3_result_error(context, kSchemaConflict, -1);
    return;
  }
  if (theirs) {
    rc = resolveTheirs(context, db, store, table);
  } else {
    // The working rows already hold ours, so dropping the entry is the whole resolution.
    rc = removeConflictTableFromCatalog(db, store, name, &found);
    if (rc != SQLITE_OK) resultCode(context, rc);
  }
  freeConflictTable(&table);
  if (rc == SQLITE_OK) sqlite3_result_int(context, 0);
}
