/*
 * Answers an SQL call with the hash of the common ancestor of two refs. The session is caught up
 * first, both arguments are then resolved to commit hashes, and the ancestor search runs on that
 * pair. An argument that cannot be resolved ends the call with a text saying which one it was.
 */
#include "btree/prolly_btree.h"
#include "merge/merge_procedure.h"
#include "objects/hash_text.h"
#include "vc/cmd_txn.h"
#include "vc/session_revision.h"

void vaskMergeBaseFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) return sqlite3_result_error(context, "vask_merge_base requires 2 arguments", -1);
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    return sqlite3_result_error(context, "invalid arguments", -1);
  }
  sqlite3* db = sqlite3_context_db_handle(context);
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
  ProllyHash first{};
  ProllyHash second{};
  const auto* firstText = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (firstText == nullptr || vaskmereResolveRef(db, firstText, &first) != SQLITE_OK) {
    return sqlite3_result_error(context, "could not resolve first argument to a commit", -1);
  }
  const auto* secondText = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (secondText == nullptr || vaskmereResolveRef(db, secondText, &second) != SQLITE_OK) {
    return sqlite3_result_error(context, "could not resolve second argument to a commit", -1);
  }
  ProllyHash base{};
  const int rc = vaskmereFindAncestor(db, &first, &second, &base);
  // Histories that share no commit are a valid answer, NULL; other failures of the search are
  // errors.
  if (rc == SQLITE_NOTFOUND) return sqlite3_result_null(context);
  if (rc != SQLITE_OK) return sqlite3_result_error(context, "error finding common ancestor", -1);
  char text[kHashTextLength + 1];
  vaskmereHashToHex(base, text);
  // The buffer lives on this stack frame, so SQLite must take its own copy.
  sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
}
