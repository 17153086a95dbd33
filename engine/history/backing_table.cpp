/*
 * Creates the ordinary tables that stand behind some system tables and passes writes on to them as
 * SQL. A caller first has backingTableMaterialize make the real table, then keyValueForward builds
 * one DELETE, INSERT or UPDATE per changed row and runs it through backingExecBound. Failures end
 * up as text on the virtual table object, from where SQLite reports them.
 */
#include "history/backing_table.h"

#include "btree/btree_ops.h"
#include "vc/system_table.h"

namespace {

// The SQL engine's text for the code when a failure left none.
int setMessage(sqlite3_vtab* vtab, int rc, const char* message) {
  const int set = vaskmereVtabSetError(vtab, "%s", message != nullptr ? message : sqlite3_errstr(rc));
  return set == SQLITE_OK ? rc : SQLITE_NOMEM;
}

}  // namespace

bool backingTableExists(sqlite3* db, const BackingTable& table) {
  // The schema lookup and the use of the Table pointer both need the connection's mutex. A virtual
  // table of the same name does not count as the real one.
  sqlite3_mutex_enter(db->mutex);
  const Table* found = sqlite3FindTable(db, table.name, "main");
  const bool exists = found != nullptr && !IsVirtual(found);
  sqlite3_mutex_leave(db->mutex);
  return exists;
}

int backingTableMaterialize(sqlite3_vtab* vtab, sqlite3* db, const BackingTable& table, bool* created) {
  *created = false;
  if (backingTableExists(db, table)) return SQLITE_OK;
  char* error = nullptr;
  const int rc = sqlite3_exec(db, table.createSql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const int result = setMessage(vtab, rc, error);
    sqlite3_free(error);
    return result;
  }
  *created = true;
  return SQLITE_OK;
}

const char* backingConflictClause(sqlite3* db) {
  // SQLite defines this value only while an xUpdate call is running.
  switch (sqlite3_vtab_on_conflict(db)) {
    case SQLITE_ROLLBACK:
      return " OR ROLLBACK";
    case SQLITE_IGNORE:
      return " OR IGNORE";
    case SQLITE_FAIL:
      return " OR FAIL";
    case SQLITE_REPLACE:
      return " OR REPLACE";
    default:
      return "";
  }
}

int backingExecBound(sqlite3_vtab* vtab, sqlite3* db, const char* sql, unsigned prepareFlags,
                     sqlite3_value* const* values, int count) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v3(db, sql, -1, prepareFlags, &statement, nullptr);
  if (rc != SQLITE_OK) return setMessage(vtab, rc, sqlite3_errmsg(db));
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    // Parameters count from 1, and an unbound one reads as NULL.
    if (values[i] != nullptr) rc = sqlite3_bind_value(statement, i + 1, values[i]);
  }
  // The step's result can be dropped because finalizing returns the error of the last step.
  if (rc == SQLITE_OK) sqlite3_step(statement);
  const int finalized = sqlite3_finalize(statement);
  if (rc == SQLITE_OK) rc = finalized;
  return rc == SQLITE_OK ? SQLITE_OK : setMessage(vtab, rc, sqlite3_errmsg(db));
}

int backingDeclareConstraintSupport(sqlite3* db) { return sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1); }

int keyValueForward(sqlite3_vtab* vtab, sqlite3* db, const KeyValueTable& table, int argc, sqlite3_value** argv,
                    sqlite3_int64* rowid) {
  // These names go into the SQL unquoted, so they must be plain identifiers; row values are bound.
  const char* name = table.table.name;
  const char* key = table.keyColumn;
  const char* value = table.valueColumn;
  char* sql = nullptr;
  sqlite3_value* values[3] = {};
  int count = 0;
  if (argc == 1) {
    sql = sqlite3_mprintf("DELETE FROM main.%s WHERE %s=?1", name, key);
    values[count++] = argv[0];
  } else if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sql = sqlite3_mprintf("INSERT%s INTO main.%s(%s, %s) VALUES(?1, ?2)", backingConflictClause(db), name, key, value);
    values[count++] = argv[2];
    values[count++] = argv[3];
  } else {
    sql = sqlite3_mprintf("UPDATE%s main.%s SET %s=?1, %s=?2 WHERE %s=?3", backingConflictClause(db), name, key, value,
                          key);
    values[count++] = argv[2];
    values[count++] = argv[3];
    // The old key selects the row, so the key itself can change: renaming 'a' to 'b' binds 'b',
    // the value, then 'a'.
    values[count++] = argv[0];
  }
  if (sql == nullptr) return SQLITE_NOMEM;
  // The flag bars virtual tables from the statement, so a forwarded write cannot come back into a
  // system table.
  const int rc = backingExecBound(vtab, db, sql, SQLITE_PREPARE_NO_VTAB, values, count);
  sqlite3_free(sql);
  if (rc == SQLITE_OK && argc > 1 && sqlite3_value_type(argv[0]) == SQLITE_NULL) *rowid = sqlite3_last_insert_rowid(db);
  return rc;
}
