#include "vc/cmd_errors.h"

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
  sqlite3_free(message);
}

int vaskmereResultErrorCode(sqlite3_context* context, int rc, const char* message) {
  if (rc == SQLITE_NOMEM) {
    sqlite3_result_error_nomem(context);
    return rc;
  }
  if (message != nullptr) sqlite3_result_error(context, message, -1);
  sqlite3_result_error_code(context, rc);
  return rc;
}

void vaskmereCmdResultPeerBranchBusy(sqlite3_context* context, const char* commandName) {
  vaskmereResultErrorf(context, "%s conflict: another connection committed to this branch. Please retry your transaction.",
                       commandName != nullptr ? commandName : "branch");
}
