/*
 * Picks how a command that met conflicts or constraint violations ends, according to the
 * transaction situation. In an explicit transaction a report stores the changes through
 * keepChanges and sets the message; in a nested savepoint the saved state is restored before the
 * message is set; in the remaining situations the work is rolled back and the restored working set
 * persisted. SQLITE_OK therefore means that the message was set, and the SQL call still fails with
 * it. Each ending uses up the saved state, so a caller must not use it again.
 */
#include "vc/cmd_endings.h"

#include <cstdarg>

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "vc/cmd_txn.h"
#include "vc/user_table_modules.h"

namespace {

constexpr const char* kConflictTablePrefix = "vask_conflicts_";
constexpr const char* kDefaultOperationName = "Operation";
// Sizes count the terminating zero, so 256 leaves 255 characters of text. No size may exceed
// kCombinedReportBuffer, which is the size of the one buffer in setCutError.
constexpr int kReportBuffer = 256;
constexpr int kCombinedReportBuffer = 384;

constexpr const char* kConflictsFormat = "%s has %d conflict(s). Resolve and then commit with vask_commit.";
constexpr const char* kViolationsFormat =
    "%s resulted in constraint violations. Resolve the rows in vask_constraint_violations and then commit with "
    "vask_commit.";
constexpr const char* kBothFormat =
    "%s has %d conflict(s) and constraint violations. Resolve vask_conflicts and vask_constraint_violations, then "
    "commit with vask_commit.";
constexpr const char* kNestedViolationsMessage =
    "Merge aborted: would have introduced constraint violations. The merge and the would-be violations have been "
    "rolled back with the enclosing savepoint, so vask_constraint_violations is empty. Re-run the operation outside "
    "a nested SAVEPOINT to inspect the violations in vask_constraint_violations.";
constexpr const char* kNestedBothFormat =
    "%s has %d conflict(s) and constraint violations. The merge and would-be violations have been rolled back with "
    "the enclosing savepoint. Re-run inside BEGIN/COMMIT (no nested SAVEPOINT) to inspect vask_conflicts and "
    "vask_constraint_violations.";
constexpr const char* kAutocommitViolationsMessage =
    "Committing this transaction resulted in a working set with constraint violations, transaction rolled back.";
constexpr const char* kAutocommitBothFormat =
    "%s has %d conflict(s) and constraint violations; transaction rolled back. Run inside BEGIN/COMMIT to inspect "
    "vask_conflicts and vask_constraint_violations.";
constexpr const char* kAutocommitConflictMessage =
    "cannot merge: conflicts detected, autocommit transaction rolled back. Run the merge inside BEGIN/COMMIT to "
    "inspect vask_conflicts and vask_schema_conflicts, resolve with vask_conflicts_resolve(), then commit with "
    "vask_commit(). Conflicts are never committed as conflicts";

const char* nameOrOperation(const char* commandName) {
  return commandName != nullptr ? commandName : kDefaultOperationName;
}

// Sets the message, formatted into a buffer of `size` bytes (longer text is cut), as the error.
void setCutError(sqlite3_context* context, int size, const char* format, ...) {
  char buffer[kCombinedReportBuffer];
  va_list arguments;
  va_start(arguments, format);
  // sqlite3_vsnprintf ends the text with a zero even when it cuts it, so the length -1 below can
  // be used; sqlite3_result_error makes its own copy, which lets the buffer live on the stack.
  sqlite3_vsnprintf(size, buffer, format, arguments);
  va_end(arguments);
  sqlite3_result_error(context, buffer, -1);
}

// Leaves the context alone on SQLITE_OK, so a message already set by the callee stays the result.
int fail(sqlite3_context* context, int rc) {
  if (rc != SQLITE_OK) sqlite3_result_error_code(context, rc);
  return rc;
}

bool durableHere(VaskmereTxnSituation situation) {
  return situation == VaskmereTxnSituation::kAutocommit || situation == VaskmereTxnSituation::kTopLevelSavepoint;
}

// Steps shared by the reports: the conflict tables (when a module is given), the working set, and the
// pending-replay mark outside a merge.
int keepChanges(sqlite3* db, const sqlite3_module* conflictRows) {
  // Registration comes first, so if it fails, the working set is not stored and the pending mark
  // is not set.
  int rc = conflictRows != nullptr ? vaskmereForEachUserTable(db, kConflictTablePrefix, conflictRows) : SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  // The finish functions run a report just in an explicit transaction, where the working set is
  // saved for the later COMMIT; the durable branch serves direct calls to the report functions.
  rc = durableHere(vaskmereTxnSituation(db)) ? vaskmerePersistWorkingSetWithHash(db, nullptr)
                                              : vaskmereSaveWorkingSetWithHash(db, nullptr);
  if (rc != SQLITE_OK) return rc;
  ProllyBtree* p = mainProllyBtree(db);
  if (p != nullptr && !p->session.work.mergeActive) rc = vaskmereSetSessionPendingReplayCommit(db, 1);
  return rc;
}

// Inside BEGIN: report (the command keeps its changes), then release savepoints when asked. A
// failure restores the saved state and fails the call.
template <typename Report>
int finishInsideTransaction(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state, bool sealSavepoints,
                            Report report) {
  // The report sets its message before the savepoints are released. If releasing them then fails,
  // the saved state is restored and the failing code is set on the context, even though a message
  // is already there.
  int rc = report();
  if (rc == SQLITE_OK && sealSavepoints) rc = vaskmereVcSealActiveSavepoints(db);
  if (rc != SQLITE_OK) return fail(context, vaskmereRestoreTxnStateOnFailure(db, state, rc));
  vaskmereTxnStateClear(state);
  return SQLITE_OK;
}

// In a nested savepoint: the command's work is undone, then `setMessage` runs.
template <typename SetMessage>
int finishInNestedSavepoint(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state, SetMessage setMessage) {
  // SQLITE_OK goes in because the restore is planned here and there is no earlier error to pass
  // on; what comes back is then the result of the restore itself.
  const int rc = vaskmereRestoreTxnStateOnFailure(db, state, SQLITE_OK);
  if (rc != SQLITE_OK) return fail(context, rc);
  setMessage();
  return SQLITE_OK;
}

// In autocommit or a top-level savepoint transaction: back to the saved state, then `setMessage`.
template <typename SetMessage>
int finishByRollingBack(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state, SetMessage setMessage) {
  // The message says that the transaction was rolled back, so it is set only once that has
  // succeeded; a failed rollback yields its own code instead.
  const int rc = cmdRollbackAutocommitToSaved(db, state);
  if (rc != SQLITE_OK) return fail(context, rc);
  setMessage();
  return SQLITE_OK;
}

}  // namespace

int vaskmereReportConflicts(sqlite3* db, sqlite3_context* context, int conflictCount, const char* commandName,
                            const sqlite3_module* conflictRows) {
  const int rc = keepChanges(db, conflictRows);
  if (rc != SQLITE_OK) return rc;
  setCutError(context, kReportBuffer, kConflictsFormat, commandName, conflictCount);
  return SQLITE_OK;
}

int vaskmereReportConstraintViolations(sqlite3* db, sqlite3_context* context, const char* commandName) {
  const int rc = keepChanges(db, nullptr);
  if (rc != SQLITE_OK) return rc;
  setCutError(context, kReportBuffer, kViolationsFormat, commandName);
  return SQLITE_OK;
}

int vaskmereReportConflictsAndConstraintViolations(sqlite3* db, sqlite3_context* context, int conflictCount,
                                                   const char* commandName, const sqlite3_module* conflictRows) {
  const int rc = keepChanges(db, conflictRows);
  if (rc != SQLITE_OK) return rc;
  setCutError(context, kCombinedReportBuffer, kBothFormat, nameOrOperation(commandName), conflictCount);
  return SQLITE_OK;
}

int vaskmereCmdFinishWithConflicts(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state,
                                   int conflictCount, const char* commandName, bool sealSavepoints,
                                   const sqlite3_module* conflictRows) {
  switch (vaskmereTxnSituation(db)) {
    case VaskmereTxnSituation::kExplicit:
      return finishInsideTransaction(db, context, state, sealSavepoints, [&] {
        return vaskmereReportConflicts(db, context, conflictCount, commandName, conflictRows);
      });
    case VaskmereTxnSituation::kNestedSavepoint:
      return finishInNestedSavepoint(db, context, state, [&] {
        setCutError(context, kReportBuffer, kConflictsFormat, nameOrOperation(commandName), conflictCount);
      });
    // Takes in autocommit and a top-level savepoint. vaskmereRollbackAutocommitConflict sets its
    // message itself and returns SQLITE_OK, so fail has something to add only for an error code.
    default:
      return fail(context, vaskmereRollbackAutocommitConflict(db, context, state));
  }
}

int vaskmereCmdFinishWithConstraintViolations(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state,
                                              const char* commandName, bool sealSavepoints,
                                              const char* nestedMessage) {
  switch (vaskmereTxnSituation(db)) {
    case VaskmereTxnSituation::kExplicit:
      return finishInsideTransaction(db, context, state, sealSavepoints,
                                     [&] { return vaskmereReportConstraintViolations(db, context, commandName); });
    case VaskmereTxnSituation::kNestedSavepoint:
      return finishInNestedSavepoint(db, context, state, [&] {
        sqlite3_result_error(context, nestedMessage != nullptr ? nestedMessage : kNestedViolationsMessage, -1);
      });
    default:
      return finishByRollingBack(db, context, state,
                                 [&] { sqlite3_result_error(context, kAutocommitViolationsMessage, -1); });
  }
}

int vaskmereCmdFinishWithConflictsAndConstraintViolations(sqlite3* db, sqlite3_context* context,
                                                          VaskmereTxnState* state, int conflictCount,
                                                          const char* commandName, bool sealSavepoints,
                                                          const char* nestedMessage,
                                                          const sqlite3_module* conflictRows) {
  // Without this a count of 0 would be reported as 0 conflict(s); conflictRows is not needed on
  // that path because there are no conflicts to show.
  if (conflictCount <= 0) {
    return vaskmereCmdFinishWithConstraintViolations(db, context, state, commandName, sealSavepoints, nestedMessage);
  }
  // The lambdas below capture this by reference, which holds because the finish helpers run them
  // before returning.
  const char* name = nameOrOperation(commandName);
  switch (vaskmereTxnSituation(db)) {
    case VaskmereTxnSituation::kExplicit:
      return finishInsideTransaction(db, context, state, sealSavepoints, [&] {
        return vaskmereReportConflictsAndConstraintViolations(db, context, conflictCount, commandName, conflictRows);
      });
    case VaskmereTxnSituation::kNestedSavepoint:
      return finishInNestedSavepoint(db, context, state, [&] {
        if (nestedMessage != nullptr) {
          sqlite3_result_error(context, nestedMessage, -1);
        } else {
          setCutError(context, kCombinedReportBuffer, kNestedBothFormat, name, conflictCount);
        }
      });
    default:
      return finishByRollingBack(db, context, state, [&] {
        setCutError(context, kCombinedReportBuffer, kAutocommitBothFormat, name, conflictCount);
      });
  }
}

int vaskmereRollbackAutocommitConflict(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state) {
  // Read before the rollback, which can change the situation; the answer decides whether a COMMIT
  // is considered below.
  const bool topLevelSavepoint = vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint;
  // The rollback precedes the restore so that it cannot undo the restored state.
  sqlite3RollbackAll(db, SQLITE_OK);
  int rc = vaskmereRestoreTxnState(db, state);
  // Stored with the restored catalog itself: flushing the tables would read the schema, and that
  // read takes the branch's stored state, which still holds the command's conflicts.
  if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db, &state->working);
  // The persist call above reads state->working, so the state can be cleared only now, and it is
  // cleared after a failure too.
  vaskmereTxnStateClear(state);
  // The situation is checked again because the steps above may already have ended the savepoint's
  // transaction, and COMMIT without an open transaction is an error.
  if (rc == SQLITE_OK && topLevelSavepoint && vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint) {
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) return rc;
  sqlite3_result_error(context, kAutocommitConflictMessage, -1);
  return SQLITE_OK;
}

int cmdRollbackAutocommitToSaved(sqlite3* db, VaskmereTxnState* state) {
  // Each step runs only if the ones before it succeeded, so the working set is made durable last,
  // once the tables, branch and session fields are back. A null saved branch leaves the session's
  // branch as the reset left it.
  int rc = vaskmereHardReset(db, &state->working);
  if (rc == SQLITE_OK && state->branch != nullptr) rc = vaskmereSetSessionBranch(db, state->branch);
  if (rc == SQLITE_OK) rc = vaskmereRestoreTxnSessionFields(db, state);
  if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db, &state->working);
  vaskmereTxnStateClear(state);
  return rc;
}
