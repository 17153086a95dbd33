// What vask_ignore, vask_docs and vask_tests share: each fronts an ordinary table of the main
// database that a new database does not have yet. The system table stands in until the first write
// creates the real table, and every write is then forwarded to it as an SQL statement on the
// writing statement's connection, inside its transaction.
#pragma once

#include "sqlite3.h"

// The real table behind a system table: its name in the main database and its CREATE text.
struct BackingTable {
  const char* name;
  const char* createSql;
};

// Whether the main database holds the real table (by name, the main schema only).
bool backingTableExists(sqlite3* db, const BackingTable& table);

// Creates the real table unless it exists. A failure sets the SQL engine's text on the table object
// and returns its code; *created tells whether this call created it.
int backingTableMaterialize(sqlite3_vtab* vtab, sqlite3* db, const BackingTable& table, bool* created);

// The clause of the writing statement's conflict mode in the forwarded INSERT and UPDATE texts:
// "" for ABORT (the default), else " OR ROLLBACK", " OR IGNORE", " OR FAIL" or " OR REPLACE".
const char* backingConflictClause(sqlite3* db);

// Runs one forwarded statement: prepared with the given flags, the values bound in order (null
// values stay unbound), stepped once, finalized. A failure of any step sets the connection's error
// text on the table object and returns its code.
int backingExecBound(sqlite3_vtab* vtab, sqlite3* db, const char* sql, unsigned prepareFlags,
                     sqlite3_value* const* values, int count);

// Turns on the SQL engine's handling of a forwarded constraint failure by the statement's conflict
// mode (FAIL keeps the earlier rows, ROLLBACK ends the transaction), as on the real table. Called
// from xConnect.
int backingDeclareConstraintSupport(sqlite3* db);

// A real table of two columns keyed by the first (vask_ignore, vask_docs).
struct KeyValueTable {
  BackingTable table;
  const char* keyColumn;
  const char* valueColumn;
};

// Forwards one xUpdate of a WITHOUT ROWID system table of the key and value columns to the real
// table, which the caller has materialised: a delete by the old key, an insert or an update by the
// statement's conflict mode. An insert reports the connection's last insert rowid.
int keyValueForward(sqlite3_vtab* vtab, sqlite3* db, const KeyValueTable& table, int argc, sqlite3_value** argv,
                    sqlite3_int64* rowid);
