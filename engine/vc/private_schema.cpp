/*
 * Runs CREATE and ALTER texts under a restricting authorizer and reads table definitions back from
 * a private database. Texts are first checked by their leading tokens, using SQLite's own
 * tokenizer, and then prepared as exactly one statement. The private database is opened by the
 * first createTable(), so that call must precede alterTable(), while the two readers return empty
 * results before it. Texts that come with a commit must also name the expected object before they
 * run on the caller's connection.
 */
#include "vc/private_schema.h"

#include <cstring>

#include "btree/btree_ops.h"
#include "btree/private_database.h"
#include "btree/sqlite_array.h"

namespace {

// The next token that is not space or a comment.
int nextToken(const unsigned char** at) {
  int type = 0;
  for (;;) {
    const i64 length = sqlite3GetToken(*at, &type);
    // At the end of the text the cursor stays put and 0 is returned, which equals no token code,
    // so callers' comparisons simply fail.
    if (length <= 0) return 0;
    *at += length;
    if (type != TK_SPACE && type != TK_COMMENT) return type;
  }
}

// "CREATE [TEMP] TABLE" or "CREATE [TEMP] VIRTUAL TABLE" at the start of the text.
bool createsATable(const char* sql) {
  const auto* at = reinterpret_cast<const unsigned char*>(sql);
  if (nextToken(&at) != TK_CREATE) return false;
  int type = nextToken(&at);
  // SQLite's tokenizer gives TEMP and TEMPORARY the same code.
  if (type == TK_TEMP) type = nextToken(&at);
  if (type == TK_VIRTUAL) type = nextToken(&at);
  return type == TK_TABLE;
}

// "ALTER TABLE" at the start of the text.
bool altersATable(const char* sql) {
  const auto* at = reinterpret_cast<const unsigned char*>(sql);
  return nextToken(&at) == TK_ALTER && nextToken(&at) == TK_TABLE;
}

// Nothing but space and comments after the first ";", and no token the SQL engine cannot read.
bool oneStatementAtMost(const char* sql) {
  const auto* at = reinterpret_cast<const unsigned char*>(sql);
  bool ended = false;
  for (;;) {
    int type = 0;
    const i64 length = sqlite3GetToken(at, &type);
    // The tokenizer also stops with no length at the terminating zero, and only that counts as a
    // proper end.
    if (length <= 0) return *at == '\0';
    at += length;
    if (type == TK_SPACE || type == TK_COMMENT) continue;
    // A second ";" is refused too, since it arrives when ended is already true. A comment after
    // the first one is skipped above and accepted.
    if (type == TK_ILLEGAL || ended) return false;
    ended = type == TK_SEMI;
  }
}

// Whether the next token is a name equal to `expected` (any letter case, as SQL names compare):
// SQLITE_OK with the answer, or SQLITE_NOMEM.
int nextNameIs(const unsigned char** at, const char* expected, bool* same) {
  *same = false;
  int type = 0;
  i64 length = 0;
  while ((length = sqlite3GetToken(*at, &type)) > 0 && (type == TK_SPACE || type == TK_COMMENT)) *at += length;
  // Quoted names arrive as TK_ID or TK_STRING. Any other token, such as a keyword or a bracket,
  // leaves the answer false without being an error.
  if (length <= 0 || (type != TK_ID && type != TK_STRING)) return SQLITE_OK;
  // Copied because the name is not terminated inside the text and sqlite3Dequote rewrites its
  // argument in place.
  char* name = sqlite3_mprintf("%.*s", static_cast<int>(length), reinterpret_cast<const char*>(*at));
  *at += length;
  if (name == nullptr) return SQLITE_NOMEM;
  sqlite3Dequote(name);
  *same = sqlite3StrICmp(name, expected) == 0;
  sqlite3_free(name);
  return SQLITE_OK;
}

// Prepares exactly one statement with nothing after it, under the authorizer that refuses outside
// actions; the connection's own authorizer is put back afterwards. The authorizer is swapped in
// place: setting it through the interface would expire every statement, the caller's included.
int prepareOneGuarded(sqlite3* db, const char* sql, sqlite3_stmt** statement) {
  *statement = nullptr;
  // Held across the swap so that no other thread prepares a statement under the temporary
  // authorizer. The mutex is recursive, so the prepare below can enter it again.
  sqlite3_mutex_enter(db->mutex);
  const sqlite3_xauth savedAuth = db->xAuth;
  void* const savedArg = db->pAuthArg;
  db->xAuth = vaskmerePrivateDatabaseAuthorizer;
  db->pAuthArg = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, statement, &tail);
  db->xAuth = savedAuth;
  db->pAuthArg = savedArg;
  sqlite3_mutex_leave(db->mutex);
  // Text holding only space or comments prepares to a null statement. Anything left after the
  // first statement, even one space behind its ";", is an error as well.
  if (rc == SQLITE_OK && (*statement == nullptr || tail == nullptr || *tail != '\0')) rc = SQLITE_ERROR;
  // The caller never receives a statement together with an error.
  if (rc != SQLITE_OK) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  return rc;
}

int runOneGuarded(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = prepareOneGuarded(db, sql, &statement);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    // The statement has to finish in one step. The error code is read before the finalize, which
    // could change it.
    rc = rc == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
  }
  sqlite3_finalize(statement);
  return rc;
}

}  // namespace

int VaskmerePrivateSchema::createTable(const char* createSql) {
  if (createSql == nullptr) return SQLITE_ERROR;
  // Opened once and then reused, so tables from several calls share one schema. It stays open even
  // when the text is refused below.
  if (db_ == nullptr) {
    const int rc = vaskmereOpenPrivateDatabase(&db_);
    if (rc != SQLITE_OK) return rc;
  }
  return createsATable(createSql) ? runOneGuarded(db_, createSql) : SQLITE_ERROR;
}

int VaskmerePrivateSchema::alterTable(const char* alterSql) {
  // There is nothing to alter until createTable() has opened the database.
  if (db_ == nullptr) return SQLITE_MISUSE;
  return alterSql != nullptr && altersATable(alterSql) ? runOneGuarded(db_, alterSql) : SQLITE_ERROR;
}

int VaskmerePrivateSchema::primaryKeyPositions(const char* table, int32_t** positions, int32_t* count) {
  *positions = nullptr;
  *count = 0;
  if (db_ == nullptr) return SQLITE_OK;
  char* sql = sqlite3_mprintf("PRAGMA main.table_info(\"%w\")", table);
  if (sql == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* pragma = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &pragma, nullptr);
  sqlite3_free(sql);
  // The pk column of table_info: 0 for a column outside the key, else its place in the key counted
  // from 1. For a table (a, b, c) with PRIMARY KEY (c, a) the result is 2, 0, 1.
  constexpr int kPkColumn = 5;
  SqliteArray<int32_t> found;
  // Ends on the last row, a failed step or a failed push, and only the first of these leaves
  // SQLITE_DONE. An unknown table yields no rows, hence count 0 and SQLITE_OK.
  while (rc == SQLITE_OK && (rc = sqlite3_step(pragma)) == SQLITE_ROW) {
    rc = found.push(sqlite3_column_int(pragma, kPkColumn));
  }
  sqlite3_finalize(pragma);
  if (rc != SQLITE_DONE) return rc;
  *count = found.size();
  *positions = found.release();
  return SQLITE_OK;
}

int VaskmerePrivateSchema::tableSql(const char* table, char** sql) {
  *sql = nullptr;
  if (db_ == nullptr) return SQLITE_OK;
  sqlite3_stmt* read = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", -1, &read, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(read, 1, table, -1, SQLITE_STATIC);
  // The name has to match in letter case. When no table matches, the step reports done at once,
  // and the result is SQLITE_OK with a null text.
  if (rc == SQLITE_OK && (rc = sqlite3_step(read)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
    *sql = sqlite3_mprintf("%s", text != nullptr ? text : "");
    // Reported as SQLITE_DONE so that a found and a missing table share the success test below.
    rc = *sql != nullptr ? SQLITE_DONE : SQLITE_NOMEM;
  }
  sqlite3_finalize(read);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int vaskmereColumnsOfCreateText(const char* createSql, const char* table, VaskmereColInfo* info) {
  *info = kEmptyColInfo;
  if (createSql == nullptr || table == nullptr) return SQLITE_ERROR;
  // A fresh private database for each call, so no earlier text can affect the columns. The table
  // must be one that this text creates.
  VaskmerePrivateSchema schema;
  int rc = schema.createTable(createSql);
  if (rc == SQLITE_OK) rc = vaskmereGetColumnNames(schema.db(), table, info);
  return rc;
}

// Walks the text token by token and gives up at the first mismatch, with SQLITE_OK and *matches
// false; only running out of memory is an error. TEMP and IF NOT EXISTS are not skipped, so texts
// using them do not match.
int vaskmereCommitCreateTextIs(const char* sql, VaskmereCreateKind kind, const char* name, const char* table,
                               bool* matches) {
  *matches = false;
  if (sql == nullptr || name == nullptr) return SQLITE_OK;
  const auto* at = reinterpret_cast<const unsigned char*>(sql);
  if (nextToken(&at) != TK_CREATE) return SQLITE_OK;
  int type = nextToken(&at);
  bool same = false;
  int rc = SQLITE_OK;
  if (kind == VaskmereCreateKind::kTable) {
    if (type == TK_VIRTUAL) type = nextToken(&at);
    if (type != TK_TABLE || (rc = nextNameIs(&at, name, &same)) != SQLITE_OK || !same) return rc;
  } else {
    if (type == TK_UNIQUE) type = nextToken(&at);
    if (type != TK_INDEX || (rc = nextNameIs(&at, name, &same)) != SQLITE_OK || !same) return rc;
    // An index must also be on the expected table, so without a table name no index text can
    // match.
    if (nextToken(&at) != TK_ON || table == nullptr) return SQLITE_OK;
    if ((rc = nextNameIs(&at, table, &same)) != SQLITE_OK || !same) return rc;
  }
  // A schema name after the object's ("x.y") would put it elsewhere.
  *matches = nextToken(&at) != TK_DOT;
  return SQLITE_OK;
}

bool vaskmereTextIsOneAlterTable(const char* sql) {
  return sql != nullptr && altersATable(sql) && oneStatementAtMost(sql);
}

int vaskmereRunCheckedAlterText(sqlite3* db, const char* sql) {
  // The whole text is checked before anything is prepared on the caller's connection.
  if (!vaskmereTextIsOneAlterTable(sql)) return SQLITE_ERROR;
  return runOneGuarded(db, sql);
}

int vaskmereRunCommitCreateText(sqlite3* db, const char* sql, VaskmereCreateKind kind, const char* name,
                                const char* table) {
  bool matches = false;
  const int rc = vaskmereCommitCreateTextIs(sql, kind, name, table, &matches);
  if (rc != SQLITE_OK) return rc;
  // A text that creates something else is refused without being run.
  return matches ? runOneGuarded(db, sql) : SQLITE_ERROR;
}
