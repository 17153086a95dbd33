/*
 * Implements the SQL function vask_rebase. vaskmereRebaseFunc checks that a rebase may run,
 * catches the connection up, parses the words into RebaseWords, and lets dispatch pick one of four
 * paths: abort, continue, start an interactive rebase, or replay linearly. The savepoint state is
 * read before dispatch and again after it, because the transaction may have ended in between.
 */
#include "merge/vask_rebase.h"

#include "btree/prolly_btree.h"
#include "merge/rebase_interactive.h"
#include "merge/rebase_linear.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/sql_registration.h"

namespace {

// Holds the parsed call. The destructor releases the positional words on each return path, and
// copying is disabled because two copies would clear the same arguments.
struct RebaseWords {
  uint32_t abort = 0;
  uint32_t resume = 0;
  uint32_t interactive = 0;
  VaskmereCmdArgs positional{};
  RebaseWords() = default;
  RebaseWords(const RebaseWords&) = delete;
  RebaseWords& operator=(const RebaseWords&) = delete;
  ~RebaseWords() { vaskmereCmdArgsClear(&positional); }
};

void fail(sqlite3_context* context, const char* message) { vaskmereResultErrorCode(context, SQLITE_ERROR, message); }

// Everything after the words were read: which rebase runs, if any.
void dispatch(sqlite3_context* context, sqlite3* db, const RebaseWords& words) {
  const int32_t count = words.positional.count;
  // Each mode counts its own flag, so '--abort' with '-i' sums to 2 and is refused before either
  // mode starts.
  if (words.abort + words.resume + words.interactive > 1) return fail(context, "conflicting flags");
  if (words.abort) {
    if (count > 0) return fail(context, "--abort does not take other arguments");
    return vaskmereRebaseInteractiveAbort(context, db);
  }
  if (words.resume) {
    if (count > 0) return fail(context, "--continue does not take other arguments");
    return vaskmereRebaseInteractiveContinue(context, db);
  }
  if (words.interactive) {
    if (count == 0) return fail(context, "interactive rebase requires upstream branch: vask_rebase('-i', 'upstream')");
    if (count > 1) return fail(context, "interactive rebase takes exactly one upstream branch");
    return vaskmereRebaseInteractiveStart(context, db, words.positional.texts[0]);
  }
  if (count == 0) return fail(context, "upstream ref required");
  if (count > 1) return fail(context, "too many positional arguments to vask_rebase");
  char* message = nullptr;
  // SQLITE_TRANSIENT makes SQLite copy the message, which is why it can be freed right after. On
  // failure no text result is set here, and sqlite3_free accepts the null pointer left when there
  // is no message.
  if (vaskmereRebaseLinearReplay(db, context, words.positional.texts[0], &message) == SQLITE_OK && message != nullptr) {
    sqlite3_result_text(context, message, -1, SQLITE_TRANSIENT);
  }
  sqlite3_free(message);
}

}  // namespace

void vaskmereRebaseFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  if (mainProllyBtree(db) == nullptr) return fail(context, "no database");
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) return (void)vaskmereResultErrorCode(context, rc);
  if (argc == 0) return fail(context, "usage: vask_rebase('upstream_branch')");
  RebaseWords words;
  const VaskmereCmdOption options[] = {
      {"abort", 0, 0, &words.abort, nullptr},
      {"continue", 0, 0, &words.resume, nullptr},
      {"interactive", 'i', 0, &words.interactive, nullptr},
  };
  if (vaskmereCmdParseArgs(context, argc, argv, options, 3, 0, &words.positional) != SQLITE_OK) return;
  // A top-level SAVEPOINT that the call began in is committed at the end, so what the rebase made
  // durable is not left inside a transaction the caller might roll back.
  const bool topLevelSavepoint = vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint;
  dispatch(context, db, words);
  if (topLevelSavepoint && vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint) {
    (void)sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
}

int vaskmereRebaseRegister(sqlite3* db) {
  // The -1 accepts any number of arguments, which leaves the count to be checked in the function
  // itself. SQLITE_DIRECTONLY bars calls from triggers, views and other schema expressions.
  return vaskmereRegisterFunction(db, "vask_rebase", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, vaskmereRebaseFunc);
}
