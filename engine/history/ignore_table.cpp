/*
 * Serves a two-column key-value virtual table, pattern to ignored, backed by an ordinary table in
 * main. Connecting first declares constraint support and then the schema. Both the start of a
 * write transaction and each update go through ignoreMaterialize, so the backing table is in place
 * before keyValueForward passes the change on.
 */
#include "history/ignore_table.h"

#include "history/backing_table.h"
#include "history/stand_in_cursor.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE x(pattern TEXT NOT NULL PRIMARY KEY, ignored TINYINT NOT NULL) WITHOUT ROWID";
constexpr KeyValueTable kIgnore = {
    {"vask_ignore",
     "CREATE TABLE main.vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern))"},
    "pattern",
    "ignored"};

int ignoreConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  const int rc = backingDeclareConstraintSupport(db);
  return rc != SQLITE_OK ? rc : vaskmereVtabConnectDeclared(db, kSchema, table);
}

int ignoreMaterialize(sqlite3_vtab* vtab) {
  bool created = false;
  return backingTableMaterialize(vtab, reinterpret_cast<VaskmereVtab*>(vtab)->db, kIgnore.table, &created);
}

int ignoreUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  const int rc = ignoreMaterialize(vtab);
  // A failed materialize ends the update here, since the forwarded change needs the backing table
  // to exist.
  if (rc != SQLITE_OK) return rc;
  return keyValueForward(vtab, reinterpret_cast<VaskmereVtab*>(vtab)->db, kIgnore, argc, argv, rowid);
}

sqlite3_module ignoreModule() {
  sqlite3_module module = standInModule(ignoreConnect);
  module.xUpdate = ignoreUpdate;
  module.xBegin = ignoreMaterialize;
  return module;
}

const sqlite3_module kIgnoreModule = ignoreModule();

}  // namespace

int vaskmereIgnoreRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_ignore", &kIgnoreModule); }
