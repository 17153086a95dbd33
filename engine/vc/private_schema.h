// CREATE texts that come from commits, which can arrive from a remote. To learn the columns a
// CREATE TABLE text defines, the text never runs on the caller's connection: it runs in a private
// in-memory database as exactly one statement, which must be CREATE TABLE or CREATE VIRTUAL TABLE with
// nothing after it, under the private database's authorizer (btree/private_database.h), which
// denies ATTACH, DETACH and pragmas other than the column listings the engine itself runs.
#pragma once

#include <cstdint>

#include "btree/private_database.h"
#include "sqlite3.h"
#include "vc/column_info.h"

// A private database kept open while several CREATE texts from commits run in it, each one under
// the rules above, so that the tables they define can be read back through the SQL engine's own
// schema objects. Closed with the object.
class VaskmerePrivateSchema {
 public:
  VaskmerePrivateSchema() = default;
  ~VaskmerePrivateSchema() { sqlite3_close_v2(db_); }
  VaskmerePrivateSchema(const VaskmerePrivateSchema&) = delete;
  VaskmerePrivateSchema& operator=(const VaskmerePrivateSchema&) = delete;

  // Runs the text as exactly one CREATE [VIRTUAL] TABLE statement, opening the database first when
  // it is not open. SQLITE_ERROR for another text; SQLITE_AUTH for a refused action; the SQL
  // engine's error of preparing or running it; SQLITE_NOMEM.
  int createTable(const char* createSql);
  // Runs the text as exactly one ALTER TABLE statement under the same rules (a candidate cut from
  // a CREATE text from a commit). SQLITE_MISUSE before a table was created; otherwise as
  // createTable.
  int alterTable(const char* alterSql);
  // The primary-key position (1 for the key's first column, 0 outside the key) of each column of
  // the table but the generated ones (the columns vaskmereGetColumnNames shows), in order, as a
  // sqlite3_malloc array the caller frees.
  // SQLITE_OK with a null array and *count 0 for a table the database does not hold; the column
  // listing's error; SQLITE_NOMEM.
  int primaryKeyPositions(const char* table, int32_t** positions, int32_t* count);
  // The CREATE text sqlite_master holds for the table, as a sqlite3_malloc text the caller frees;
  // SQLITE_OK with null for a table the database does not hold; SQLITE_NOMEM or the read's error.
  int tableSql(const char* table, char** sql);
  // The database, null until a first createTable opened it.
  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// SQLITE_OK with the columns of `table` as the text creates it; SQLITE_ERROR for a text that is
// not one such statement; SQLITE_AUTH for a refused action; the SQL engine's error of preparing
// or running the text; SQLITE_NOMEM. The output is in the zero state on failure.
int vaskmereColumnsOfCreateText(const char* createSql, const char* table, VaskmereColInfo* info);

// The same rule for the texts a restore runs on the connection itself.
enum class VaskmereCreateKind {
  kTable,  // CREATE [VIRTUAL] TABLE <name>
  kIndex,  // CREATE [UNIQUE] INDEX <name> ON <table>
};

// Whether the text starts as a CREATE of that kind naming that object (and, for an index, that
// table), with no schema name: SQLITE_OK with the answer, or SQLITE_NOMEM.
int vaskmereCommitCreateTextIs(const char* sql, VaskmereCreateKind kind, const char* name, const char* table,
                               bool* matches);

// Runs a CREATE text from a commit on the connection: only when it is of the expected kind and
// names, prepared as exactly one statement with nothing after it, under the authorizer that denies
// ATTACH, DETACH and pragmas. SQLITE_ERROR for another text; SQLITE_AUTH for a refused action;
// SQLITE_NOMEM; the SQL engine's error of preparing or running it.
int vaskmereRunCommitCreateText(sqlite3* db, const char* sql, VaskmereCreateKind kind, const char* name,
                                const char* table);

// Whether the text reads as one ALTER TABLE statement: it starts so, and nothing but space and
// comments follows a ";" (told by the SQL engine's tokenizer, without the table having to exist).
bool vaskmereTextIsOneAlterTable(const char* sql);

// Runs such a text on the connection, prepared as exactly one statement with nothing after it,
// under the authorizer that denies ATTACH, DETACH and pragmas. SQLITE_ERROR for another text; the
// SQL engine's error of preparing or running it.
int vaskmereRunCheckedAlterText(sqlite3* db, const char* sql);
