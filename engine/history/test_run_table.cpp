/*
 * Serves vask_test_run, a table-valued function that runs the queries stored in main.vask_tests
 * and returns one row per test run. testRunBestIndex turns the call's arguments into filter
 * values, and testRunFilter loads the definitions they select. It then runs them all through
 * testQueryPrepare and testAssert before the first row is returned. The remaining cursor methods
 * walk the finished results, which the cursor owns until it is filtered again or closed. A failing
 * test is a row with status FAIL, while an argument that selects no test is an error of the whole
 * statement.
 */
#include "history/test_run_table.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "history/test_assertions.h"
#include "history/test_query_check.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr int kArguments = 127;
constexpr int kShownColumns = 5;

// One row of main.vask_tests, in column order; a NULL column stays null.
struct TestDef {
  char* texts[6];
};
// The order has to match the columns that SELECT * gives for vask_tests, since TestDefs::append
// fills the texts by position.
enum TestField { kName, kGroup, kQuery, kType, kComparator, kValue };

// One row of the result: name, group, query, status, message.
struct TestResult {
  char* texts[kShownColumns];
};

// The base comes first because SQLite's cursor pointer is cast straight to this type.
struct TestRunCursor {
  sqlite3_vtab_cursor base{};
  SqliteArray<TestResult> results;
  int32_t position = 0;

  // Frees the texts as well as the rows, so it serves a repeated filter, a failed one and the
  // close. A half-filled row is fine, since its missing texts are null.
  void clear() {
    for (TestResult& result : results) {
      for (char* text : result.texts) sqlite3_free(text);
    }
    results.truncate(0);
    position = 0;
  }
};

// Test definitions loaded for one scan.
class TestDefs {
 public:
  TestDefs() = default;
  ~TestDefs() {
    for (TestDef& def : defs_) {
      for (char* text : def.texts) sqlite3_free(text);
    }
  }
  TestDefs(const TestDefs&) = delete;
  TestDefs& operator=(const TestDefs&) = delete;

  // Appends the rows the query selects; the SQL engine's code of preparing or stepping it.
  int load(sqlite3* db, const char* sql, const char* argument) {
    sqlite3_stmt* statement = nullptr;
    // Without the real table there are no tests: the stand-in system table must not answer.
    int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_NO_VTAB, &statement, nullptr);
    if (rc == SQLITE_OK && argument != nullptr) rc = sqlite3_bind_text(statement, 1, argument, -1, SQLITE_TRANSIENT);
    int step = SQLITE_DONE;
    while (rc == SQLITE_OK && (step = sqlite3_step(statement)) == SQLITE_ROW) rc = append(statement);
    // The loop also ends on a step that is neither a row nor the end, so the error is fetched from
    // the connection. Rows appended before it stay in the list and are freed with it.
    if (rc == SQLITE_OK && step != SQLITE_DONE) rc = sqlite3_errcode(db);
    sqlite3_finalize(statement);
    return rc;
  }
  int32_t size() const { return defs_.size(); }
  const TestDef& operator[](int32_t i) const { return defs_[i]; }

 private:
  int append(sqlite3_stmt* statement) {
    TestDef def{};
    bool copied = true;
    for (int i = 0; i < 6; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      if (text == nullptr) continue;
      def.texts[i] = copyOwnedString(text);
      copied = copied && def.texts[i] != nullptr;
    }
    const int rc = copied ? defs_.push(def) : SQLITE_NOMEM;
    // The list has not taken the row over, so its copies are freed here.
    if (rc != SQLITE_OK) {
      for (char* text : def.texts) sqlite3_free(text);
    }
    return rc;
  }
  SqliteArray<TestDef> defs_;
};

constexpr const char* kAllTests = "SELECT * FROM main.vask_tests ORDER BY test_name";

sqlite3* connectionOf(sqlite3_vtab* vtab) { return reinterpret_cast<VaskmereVtab*>(vtab)->db; }

int testRunConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  sqlite3_str* schema = sqlite3_str_new(db);
  sqlite3_str_appendall(schema,
                        "CREATE TABLE x(test_name TEXT,test_group_name TEXT,query TEXT,status TEXT,message TEXT");
  // Hidden columns take a table-valued function's arguments: the first fills arg0, which is column
  // 5, and the last possible one arg126, column 131.
  for (int i = 0; i < kArguments; ++i) sqlite3_str_appendf(schema, ",arg%d HIDDEN", i);
  sqlite3_str_appendchar(schema, 1, ')');
  char* text = sqlite3_str_finish(schema);
  if (text == nullptr) return SQLITE_NOMEM;
  const int rc = vaskmereVtabConnectDeclared(db, text, table);
  sqlite3_free(text);
  return rc;
}

int testRunBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  int taken = 0;
  // Columns are the outer loop so that values reach the filter in argument order, whatever the
  // order of the constraints. For vask_test_run('a','b') arg0 gets argvIndex 1, arg1 gets 2, and
  // idxNum is 2.
  for (int column = kShownColumns; column < kShownColumns + kArguments; ++column) {
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& constraint = info->aConstraint[i];
      if (!constraint.usable || constraint.iColumn != column || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
      if (!vaskmereConstraintRhsIsConstant(info, i)) {
        const int rc = vaskmereVtabSetError(vtab, "vask_test_run requires literal arguments");
        return rc == SQLITE_OK ? SQLITE_ERROR : rc;
      }
      info->aConstraintUsage[i].argvIndex = ++taken;
      // SQLite must not check the equality again: testRunColumn leaves the hidden columns NULL, so
      // a second check would drop every row.
      info->aConstraintUsage[i].omit = 1;
      break;
    }
  }
  info->idxNum = taken;
  info->estimatedCost = 10.0;
  info->estimatedRows = 10;
  return SQLITE_OK;
}

// The tests one argument selects: all for "*", else the test of that name, else its group's.
int selectTests(sqlite3_vtab* vtab, TestDefs* defs, const char* argument) {
  sqlite3* db = connectionOf(vtab);
  // Comparing the size with this mark tells whether this argument added tests, since earlier
  // arguments may have filled the list already. Nothing removes duplicates: a test named by one
  // argument and covered by another's group runs twice.
  const int32_t before = defs->size();
  const bool all = std::strcmp(argument, "*") == 0;
  int rc = all ? defs->load(db, kAllTests, nullptr)
               : defs->load(db, "SELECT * FROM main.vask_tests WHERE test_name=?1 ORDER BY test_name", argument);
  if (rc == SQLITE_OK && !all && defs->size() == before) {
    rc = defs->load(db, "SELECT * FROM main.vask_tests WHERE test_group=?1 ORDER BY test_name", argument);
  }
  if (rc != SQLITE_OK && rc != SQLITE_NOMEM) {
    return vaskmereVtabSetError(vtab, "%s", sqlite3_errmsg(db)) == SQLITE_OK ? rc : SQLITE_NOMEM;
  }
  // Also reached by "*" when the table is empty. Storing the error text successfully still has to
  // end in SQLITE_ERROR, or the scan would go on.
  if (rc == SQLITE_OK && defs->size() == before) {
    rc = vaskmereVtabSetError(vtab, "could not find tests for argument: %s", argument);
    return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  }
  return rc;
}

// Runs one test into its result row.
int runTest(sqlite3* db, const TestDef& def, TestResult* result) {
  const char* group = def.texts[kGroup] != nullptr ? def.texts[kGroup] : "";
  // Texts go into the result as soon as they exist, so when a later step fails the cursor's clear
  // frees them.
  result->texts[0] = copyOwnedString(def.texts[kName]);
  result->texts[1] = copyOwnedString(group);
  result->texts[2] = copyOwnedString(def.texts[kQuery]);
  if (result->texts[0] == nullptr || result->texts[1] == nullptr || result->texts[2] == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* statement = nullptr;
  char* message = nullptr;
  int rc = testQueryPrepare(db, def.texts[kQuery], &statement, &message);
  // No statement with SQLITE_OK means the query was refused and `message` already says why, so the
  // assertion is skipped.
  if (rc == SQLITE_OK && statement != nullptr) {
    rc = testAssert(statement, def.texts[kType], def.texts[kComparator], def.texts[kValue], &message);
  }
  // The statement is finalized whatever rc is. A step that failed during the assertion shows up
  // here, and its text replaces any verdict reached before.
  if (statement != nullptr && sqlite3_finalize(statement) != SQLITE_OK && rc == SQLITE_OK) {
    sqlite3_free(message);
    message = sqlite3_mprintf("Query error: %s", sqlite3_errmsg(db));
  }
  if (rc == SQLITE_OK && message == nullptr) message = sqlite3_mprintf("");
  result->texts[4] = message;
  if (rc != SQLITE_OK || message == nullptr) return SQLITE_NOMEM;
  result->texts[3] = copyOwnedString(*message == '\0' ? "PASS" : "FAIL");
  return result->texts[3] != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

int testRunFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<TestRunCursor*>(cursor);
  c->clear();
  sqlite3* db = connectionOf(cursor->pVtab);
  TestDefs defs;
  int rc = SQLITE_OK;
  const int count = plan < argc ? plan : argc;
  // A call without arguments means the same as "*".
  if (count == 0) {
    rc = selectTests(cursor->pVtab, &defs, "*");
  }
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    // An SQL NULL argument is looked up as the text "NULL".
    rc = selectTests(cursor->pVtab, &defs, text != nullptr ? text : "NULL");
  }
  // Room for all rows is reserved first, since the result of push is not looked at below. Loading
  // has finished by now, so no statement over vask_tests is open while the tests run.
  if (rc == SQLITE_OK) rc = c->results.reserve(defs.size());
  for (int32_t i = 0; rc == SQLITE_OK && i < defs.size(); ++i) {
    c->results.push(TestResult{});
    rc = runTest(db, defs[i], &c->results[i]);
  }
  // One row that cannot be completed discards them all, so no partial result is seen.
  if (rc != SQLITE_OK) c->clear();
  return rc;
}

int testRunNext(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<TestRunCursor*>(cursor)->position;
  return SQLITE_OK;
}

int testRunEof(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<TestRunCursor*>(cursor);
  return c->position >= c->results.size() ? 1 : 0;
}

int testRunColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<TestRunCursor*>(cursor);
  // Leaving the result unset yields NULL, which is what the hidden argument columns read as.
  if (column < 0 || column >= kShownColumns || c->position >= c->results.size()) return SQLITE_OK;
  const char* text = c->results[c->position].texts[column];
  if (text != nullptr) sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
  return SQLITE_OK;
}

int testRunRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<TestRunCursor*>(cursor)->position;
  return SQLITE_OK;
}

// Static, because SQLite keeps the pointer to a registered module instead of copying it.
const sqlite3_module kTestRunModule =
    vaskmereEponymousModule(testRunConnect, testRunBestIndex, vaskmereCursorOpen<TestRunCursor>,
                            vaskmereCursorClose<TestRunCursor, &TestRunCursor::clear>, testRunFilter, testRunNext,
                            testRunEof, testRunColumn, testRunRowid);

}  // namespace

int vaskmereTestRunRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_test_run", &kTestRunModule); }
