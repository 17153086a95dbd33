/*
 * Decides whether a query text may run as a test, by preparing it and never stepping it.
 * testQueryPrepare compiles the first statement through prepareExamined, whose authorizer notes in
 * a TestAuthContext what the statement touches. Those notes are judged first, then whatever
 * follows the statement is compiled the same way, and the read-only flag is asked last. The first
 * objection found becomes the message, and the prepared statement is finalized.
 */
#include "history/test_query_check.h"

#include "btree/btree_ops.h"

namespace {

using Authorizer = int (*)(void*, int, const char*, const char*, const char*, const char*);

// One prepare's findings.
struct TestAuthContext {
  sqlite3* db;
  Authorizer previous;
  void* previousArgument;
  bool write = false;
  bool pragma = false;
  bool testRun = false;
};

// The engine registers its version-control procedures direct-only: calling one changes state.
bool isDirectOnlyFunction(sqlite3* db, const char* name) {
  // The -2 finds a function of that name whatever its argument count, and the last 0 keeps a miss
  // from creating an entry.
  const FuncDef* function = sqlite3FindFunction(db, name, -2, ENC(db), 0);
  return function != nullptr && (function->funcFlags & SQLITE_FUNC_DIRECT) != 0;
}

int testAuthorizer(void* argument, int action, const char* a, const char* b, const char* c, const char* d) {
  auto* context = static_cast<TestAuthContext*>(argument);
  // A refusal by the connection's own authorizer is passed on as it is, and nothing is noted for
  // that action.
  if (context->previous != nullptr) {
    const int answer = context->previous(context->previousArgument, action, a, b, c, d);
    if (answer != SQLITE_OK) return answer;
  }
  switch (action) {
    case SQLITE_FUNCTION:
      if (b != nullptr && isDirectOnlyFunction(context->db, b)) context->write = true;
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      context->pragma = true;
      return SQLITE_DENY;
    case SQLITE_READ:
      if (a != nullptr && sqlite3_stricmp(a, "vask_test_run") == 0) context->testRun = true;
      return SQLITE_OK;
    // A read-only statement by the SQL engine's account, but it opens or creates the named file.
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      context->write = true;
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// Prepares one statement with the test authorizer in place of the connection's, which comes back
// right after. The authorizer is swapped in the connection itself: sqlite3_set_authorizer would
// expire every statement of the connection, the running one included.
int prepareExamined(sqlite3* db, const char* sql, sqlite3_stmt** statement, const char** tail,
                    TestAuthContext* context) {
  // The mutex is held across the swap so that no other thread prepares through the borrowed
  // authorizer. It is recursive, so the prepare can enter it again.
  sqlite3_mutex_enter(db->mutex);
  *context = TestAuthContext{db, db->xAuth, db->pAuthArg};
  db->xAuth = testAuthorizer;
  db->pAuthArg = context;
  const int rc = sqlite3_prepare_v2(db, sql, -1, statement, tail);
  db->xAuth = context->previous;
  db->pAuthArg = context->previousArgument;
  sqlite3_mutex_leave(db->mutex);
  return rc;
}

char* prepareFailure(sqlite3* db) {
  constexpr const char* kNoSuchTable = "no such table: ";
  const char* error = sqlite3_errmsg(db);
  // The prefix has 15 characters: "no such table: t" becomes "query error: table not found: t".
  if (sqlite3_strnicmp(error, kNoSuchTable, 15) == 0)
    return sqlite3_mprintf("query error: table not found: %s", error + 15);
  return sqlite3_mprintf("query error: %s", error);
}

constexpr const char* kOneQuery = "Can only run exactly one query";

// What may follow the statement: white space and comments only.
const char* tailFailure(sqlite3* db, const char* tail) {
  // A comment or a lone semicolon prepares to SQLITE_OK without a statement, so the scan moves on.
  // In "SELECT 1; SELECT 2" the tail yields a statement and is refused.
  while (tail != nullptr && *tail != '\0') {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    TestAuthContext context{db, nullptr, nullptr};
    const int rc = prepareExamined(db, tail, &next, &rest, &context);
    const bool statement = next != nullptr;
    sqlite3_finalize(next);
    if (context.pragma) return "Cannot execute PRAGMA queries";
    if (rc != SQLITE_OK) return kOneQuery;
    if (context.testRun) return "Cannot call vask_test_run in vask_tests";
    if (statement) return kOneQuery;
    // Without progress the same tail would be prepared forever.
    if (rest == tail) break;
    tail = rest;
  }
  return nullptr;
}

const char* checkFailure(sqlite3_stmt* statement, const TestAuthContext& context) {
  if (context.testRun) return "Cannot call vask_test_run in vask_tests";
  if (statement == nullptr) return kOneQuery;
  if (context.write) return "Cannot execute write queries";
  return nullptr;
}

}  // namespace

int testQueryPrepare(sqlite3* db, const char* query, sqlite3_stmt** statement, char** message) {
  *statement = nullptr;
  *message = nullptr;
  sqlite3_stmt* prepared = nullptr;
  const char* tail = nullptr;
  TestAuthContext context{db, nullptr, nullptr};
  const int rc = prepareExamined(db, query, &prepared, &tail, &context);
  const char* failure = nullptr;
  if (context.pragma) {
    failure = "Cannot execute PRAGMA queries";
  } else if (rc != SQLITE_OK) {
    if (rc == SQLITE_NOMEM) return SQLITE_NOMEM;
    *message = prepareFailure(db);
    return *message != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  } else if ((failure = checkFailure(prepared, context)) == nullptr && (failure = tailFailure(db, tail)) == nullptr &&
             sqlite3_stmt_readonly(prepared) == 0) {
    failure = "Cannot execute write queries";
  }
  if (failure != nullptr) {
    sqlite3_finalize(prepared);
    *message = sqlite3_mprintf("%s", failure);
    return *message != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  }
  *statement = prepared;
  return SQLITE_OK;
}
