/*
 * Sets a call's error on its sqlite3_context; the helpers that return int also hand back the code,
 * so a command can return it at once. The checks work out a refusal first and send it through
 * vaskmereResultErrorCode, so SQLITE_OK from them means no error was set and the command may go
 * on.
 */
#include "vc/cmd_errors.h"

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "vc/system_table.h"

#include <cstdarg>

void vaskmereResultErrorf(sqlite3_context* context, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char* message = sqlite3_vmprintf(format, arguments);
  va_end(arguments);
  if (message == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  sqlite3_result_error(context, message, -1);
  // sqlite3_result_error has taken its own copy of the text, so the buffer can go now.
  sqlite3_free(message);
}

int vaskmereResultErrorCode(sqlite3_context* context, int rc, const char* message) {
  if (rc == SQLITE_NOMEM) {
    sqlite3_result_error_nomem(context);
    return rc;
  }
  if (message != nullptr) sqlite3_result_error(context, message, -1);
  // This has to come second: sqlite3_result_error resets the code to SQLITE_ERROR, while setting
  // the code afterwards keeps the text.
  sqlite3_result_error_code(context, rc);
  return rc;
}

void vaskmereCmdResultPeerBranchBusy(sqlite3_context* context, const char* commandName) {
  vaskmereResultErrorf(context, "%s conflict: another connection committed to this branch. Please retry your transaction.",
                       commandName != nullptr ? commandName : "branch");
}

int vaskmereCmdRefuseDetachedHead(sqlite3_context* context, sqlite3* db) {
  const ProllyBtree* p = mainProllyBtree(db);
  // A missing main ProllyBtree passes too, so SQLITE_OK here does not prove the database is
  // versioned.
  if (p == nullptr || !p->session.readOnlyRevision) return SQLITE_OK;
  constexpr const char* kDetachedHead = "this operation is not supported while in a detached head state";
  return vaskmereResultErrorCode(context, SQLITE_ERROR, kDetachedHead);
}

const char* vaskmereCmdNotVersionedMessage(sqlite3* db) {
  switch (vaskmereMainKind(db)) {
    case VaskmereMainKind::kVersioned:
      return nullptr;
    case VaskmereMainKind::kStock:
      return kStockDatabaseMessage;
    case VaskmereMainKind::kNone:
      break;
  }
  return "no database open";
}

int vaskmereCmdRequireVersionedMain(sqlite3_context* context, sqlite3* db) {
  const char* refusal = vaskmereCmdNotVersionedMessage(db);
  return refusal == nullptr ? SQLITE_OK : vaskmereResultErrorCode(context, SQLITE_ERROR, refusal);
}
