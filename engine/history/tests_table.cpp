/*
 * Puts the vask_tests system table in front of a real table, main.vask_tests, which receives its
 * writes. Connecting declares the column layout; SQLite's begin hook and the update hook both run
 * testsMaterialize, so the real table is in place before a row is forwarded. An insert is then
 * passed on as an INSERT statement with bound values. Registration goes on to vask_test_run once
 * this module is registered.
 */
#include "history/tests_table.h"

#include "history/backing_table.h"
#include "history/stand_in_cursor.h"
#include "history/test_run_table.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE x(test_name TEXT NOT NULL PRIMARY KEY,test_group TEXT,test_query TEXT NOT NULL,"
    "assertion_type TEXT NOT NULL CHECK(assertion_type IN ('expected_rows','expected_columns',"
    "'expected_single_value')),assertion_comparator TEXT NOT NULL CHECK(assertion_comparator IN "
    "('==','!=','<','>','<=','>=')),assertion_value TEXT)";
// Column order here must match kSchema, because testsUpdate binds the values by position.
constexpr BackingTable kTests = {
    "vask_tests",
    "CREATE TABLE main.vask_tests(test_name TEXT NOT NULL,test_group TEXT,test_query TEXT NOT NULL,"
    "assertion_type TEXT NOT NULL,assertion_comparator TEXT NOT NULL,assertion_value TEXT,PRIMARY KEY(test_name),"
    "CONSTRAINT assertion_type_check CHECK(assertion_type IN ('expected_rows','expected_columns',"
    "'expected_single_value')),CONSTRAINT assertion_comparator_check CHECK(assertion_comparator IN "
    "('==','!=','<','>','<=','>=')))"};
constexpr int kColumns = 6;

int testsConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  const int rc = backingDeclareConstraintSupport(db);
  return rc != SQLITE_OK ? rc : vaskmereVtabConnectDeclared(db, kSchema, table);
}

int testsMaterialize(sqlite3_vtab* vtab) {
  bool created = false;
  return backingTableMaterialize(vtab, reinterpret_cast<VaskmereVtab*>(vtab)->db, kTests, &created);
}

// Only inserts arrive: the system table shows no rows to update or delete. Every conflict mode is
// forwarded, so the caller's conflict handling holds on the real table.
int testsUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  int rc = testsMaterialize(vtab);
  // SQLite passes the old rowid, the new rowid, then the columns, so an insert has a NULL argv[0]
  // and 2 + 6 = 8 arguments. Anything else returns here without writing a row.
  if (rc != SQLITE_OK || argc < 2 + kColumns || sqlite3_value_type(argv[0]) != SQLITE_NULL) return rc;
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(vtab)->db;
  char* sql = sqlite3_mprintf("INSERT%s INTO main.vask_tests VALUES(?,?,?,?,?,?)", backingConflictClause(db));
  if (sql == nullptr) return SQLITE_NOMEM;
  // The two leading rowid arguments are skipped, so argv[2] lands in test_name.
  rc = backingExecBound(vtab, db, sql, 0, argv + 2, kColumns);
  sqlite3_free(sql);
  if (rc == SQLITE_OK) *rowid = sqlite3_last_insert_rowid(db);
  return rc;
}

sqlite3_module testsModule() {
  sqlite3_module module = standInModule(testsConnect);
  module.xUpdate = testsUpdate;
  module.xBegin = testsMaterialize;
  return module;
}

const sqlite3_module kTestsModule = testsModule();

}  // namespace

int vaskmereTestsRegister(sqlite3* db) {
  const int rc = vaskmereRegisterModule(db, "vask_tests", &kTestsModule);
  return rc != SQLITE_OK ? rc : vaskmereTestRunRegister(db);
}
