// vask_remote(action, name [, url [, expected url]]): adds a remote, changes its URL or removes it
// with its tracking entries, each as one refs transaction.
#include <cstring>

#include "chunkstore/refs/refs_operations.h"
#include "remote/remote_sql.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/refs_transaction.h"
#include "vc/system_table.h"

namespace {

// Edits the list of remotes kept in the refs. vaskRemoteFunc turns the SQL arguments into a
// RemoteEdit and passes it, with mutateRemoteRef as the callback, to vaskmereMutateRefsExpected.
// The callback applies the edit to the store and leaves any refusal text in the same struct, from
// which reportMutation builds the result. The edit only borrows its texts, so they must stay valid
// until the mutation has returned.
constexpr const char* kUrlRequired = "url required for add/set-url";
constexpr const char* kTooMany = "too many arguments";

enum class RemoteAction { kAdd, kSetUrl, kRemove };

// Owns nothing: name is freed by vaskRemoteFunc, the URLs belong to the SQL arguments, and refusal
// points at a literal.
struct RemoteEdit {
  RemoteAction action;
  const char* name;
  const char* url;
  // Null means the URL is replaced without a check. Only set-url with four arguments fills it.
  const char* expectedUrl;
  const char* refusal;  // why the edit refused, set by the mutation
};

// Spelled out rather than left to isspace, whose answer depends on the locale and which is
// undefined for negative char values.
bool isTrimmedSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The name without leading and trailing white space, as a new sqlite3_malloc text (null: no memory).
char* remoteSqlNormalizeName(const char* name) {
  // The range is half-open. For "  origin\n", of length 9, start moves to 2 and end to 8, so 6
  // characters are copied. A name of white space only ends with start equal to end and gives an
  // empty text.
  size_t start = 0;
  size_t end = std::strlen(name);
  while (start < end && isTrimmedSpace(name[start])) ++start;
  while (end > start && isTrimmedSpace(name[end - 1])) --end;
  return sqlite3_mprintf("%.*s", static_cast<int>(end - start), name + start);
}

// One listed character anywhere is enough to refuse. White space found here is inside the name, as
// the ends are already trimmed. Barring the slash keeps "remote/branch" texts, such as the one a
// pull builds, splittable at the first slash.
bool remoteNameValid(const char* name) {
  return std::strpbrk(name, " \t\n\r@'\"./\\!#$%^&*(){}[],<>?=+|") == nullptr;
}

int refuse(RemoteEdit* edit, const char* why, int rc) {
  edit->refusal = why;
  return rc;
}

// Runs as the callback of the refs mutation. Only codes with a known meaning get a refusal text;
// other failures leave it null and keep their own code.
int mutateRemoteRef(sqlite3*, ChunkStore* store, void* context) {
  auto* edit = static_cast<RemoteEdit*>(context);
  constexpr const char* kNotFound = "remote not found";
  switch (edit->action) {
    case RemoteAction::kAdd: {
      const int rc = chunkStoreAddRemote(store, edit->name, edit->url);
      return rc == SQLITE_ERROR ? refuse(edit, "remote already exists", rc) : rc;
    }
    case RemoteAction::kRemove: {
      const int rc = chunkStoreDeleteRemote(store, edit->name);
      return rc == SQLITE_NOTFOUND ? refuse(edit, kNotFound, rc) : rc;
    }
    case RemoteAction::kSetUrl:
      break;
  }
  // set-url finds the entry itself so that the stored URL is compared and replaced within one
  // mutation, leaving no gap between a caller's check and the change.
  for (int32_t i = 0; i < store->refs.remoteCount; ++i) {
    const ChunkStoreRemote& remote = store->refs.remotes[i];
    if (remote.name == nullptr || std::strcmp(remote.name, edit->name) != 0) continue;
    // A stored null URL compares as empty text, since strcmp cannot take null. If the caller
    // expects 'a' and 'b' is stored, the edit is refused and the URL stays 'b'.
    if (edit->expectedUrl != nullptr &&
        std::strcmp(remote.url != nullptr ? remote.url : "", edit->expectedUrl) != 0) {
      return refuse(edit, "remote URL changed", SQLITE_BUSY);
    }
    return chunkStoreSetRemoteURL(store, edit->name, edit->url);
  }
  return refuse(edit, kNotFound, SQLITE_NOTFOUND);
}

// A refusal is reported as SQLITE_ERROR with its text, whatever the code: a changed URL arrives as
// SQLITE_BUSY but leaves as SQLITE_ERROR. Without a refusal the code passes through.
void reportMutation(sqlite3_context* context, sqlite3* db, int rc, const char* refusal) {
  if (rc == SQLITE_OK) {
    // A failure here becomes the call's result even though the edit itself has succeeded.
    if (const int sealed = vaskmereVcSealActiveSavepoints(db); sealed != SQLITE_OK) {
      return (void)vaskmereResultErrorCode(context, sealed);
    }
    return sqlite3_result_int(context, 0);
  }
  (void)remoteSqlResultError(context, db, refusal != nullptr ? SQLITE_ERROR : rc, refusal);
}

}  // namespace

void vaskRemoteFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return vaskmereVcResultError(context, db, "no database");
  if (argc < 2) return vaskmereVcResultError(context, db, "usage: vask_remote(action, name [, url])");
  const char* action = nullptr;
  const char* rawName = nullptr;
  if (!remoteSqlArgumentText(context, db, argv[0], &action) ||
      !remoteSqlArgumentText(context, db, argv[1], &rawName)) {
    return;
  }
  if (action == nullptr || rawName == nullptr) return vaskmereVcResultError(context, db, "action and name required");
  // Zeroing leaves the URLs and the refusal null, which later code reads as not given and not
  // refused.
  RemoteEdit edit{};
  if (std::strcmp(action, "add") == 0) {
    edit.action = RemoteAction::kAdd;
  } else if (std::strcmp(action, "set-url") == 0) {
    edit.action = RemoteAction::kSetUrl;
  } else if (std::strcmp(action, "remove") == 0) {
    edit.action = RemoteAction::kRemove;
  } else {
    return vaskmereVcResultError(context, db, "unknown action: use 'add', 'set-url' or 'remove'");
  }
  if (edit.action == RemoteAction::kRemove && argc != 2) return vaskmereVcResultError(context, db, kTooMany);
  if (edit.action != RemoteAction::kRemove) {
    if (argc == 2) return vaskmereVcResultError(context, db, kUrlRequired);
    // Only set-url has room for a fourth argument, the expected URL.
    if (argc > (edit.action == RemoteAction::kAdd ? 3 : 4)) return vaskmereVcResultError(context, db, kTooMany);
    if (!remoteSqlArgumentText(context, db, argv[2], &edit.url)) return;
    if (edit.url == nullptr) return vaskmereVcResultError(context, db, kUrlRequired);
  }
  // This copy is owned here, so each return below has to free it first.
  char* name = remoteSqlNormalizeName(rawName);
  if (name == nullptr) return sqlite3_result_error_nomem(context);
  edit.name = name;
  // Removal skips the check, so an entry whose stored name breaks the rule can still be removed.
  if (edit.action != RemoteAction::kRemove && !remoteNameValid(name)) {
    sqlite3_free(name);
    return vaskmereVcResultError(context, db, "remote name invalid");
  }
  if (edit.action == RemoteAction::kSetUrl && argc == 4) {
    if (!remoteSqlArgumentText(context, db, argv[3], &edit.expectedUrl)) {
      sqlite3_free(name);
      return;
    }
    // A NULL here is an error rather than "no check"; otherwise a caller who asked for a guarded
    // change would get an unconditional one.
    if (edit.expectedUrl == nullptr) {
      sqlite3_free(name);
      return vaskmereVcResultError(context, db, "expected URL required");
    }
  }
  // No branch expectations are passed; the only precondition on stored state, the expected URL, is
  // tested inside the callback.
  const int rc = vaskmereMutateRefsExpected(db, nullptr, 0, mutateRemoteRef, &edit);
  sqlite3_free(name);
  reportMutation(context, db, rc, edit.refusal);
}
