#include "vc/private_schema.h"

#include <cstring>

#include "btree/btree_ops.h"

namespace {

// A private, ordinary in-memory database: named so that no other connection shares it.
constexpr const char* kPrivateDatabase = "file:vaskmere-private-schema?mode=memory&vaskmere_engine=sqlite";
constexpr const char* kColumnPragma = "table_xinfo";

int denyOutsideActions(void*, int action, const char* first, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return first != nullptr && sqlite3_stricmp(first, kColumnPragma) == 0 ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

// The next token that is not space or a comment.
int nextToken(const unsigned char** at) {
  int type = 0;
  for (;;) {
    const i64 length = sqlite3GetToken(*at, &type);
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
  if (type == TK_TEMP) type = nextToken(&at);
  if (type == TK_VIRTUAL) type = nextToken(&at);
  return type == TK_TABLE;
}

// Whether the next token is a name equal to `expected` (any letter case, as SQL names compare).
bool nextNameIs(const unsigned char** at, const char* expected) {
  int type = 0;
  i64 length = 0;
  while ((length = sqlite3GetToken(*at, &type)) > 0 && (type == TK_SPACE || type == TK_COMMENT)) *at += length;
  if (length <= 0 || (type != TK_ID && type != TK_STRING)) return false;
  char* name = sqlite3_mprintf("%.*s", static_cast<int>(length), reinterpret_cast<const char*>(*at));
  *at += length;
  if (name == nullptr) return false;
  sqlite3Dequote(name);
  const bool same = sqlite3StrICmp(name, expected) == 0;
  sqlite3_free(name);
  return same;
}

// Prepares exactly one statement with nothing after it, under the authorizer that refuses outside
// actions; the connection's own authorizer is put back afterwards. The authorizer is swapped in
// place: setting it through the interface would expire every statement, the caller's included.
int prepareOneGuarded(sqlite3* db, const char* sql, sqlite3_stmt** statement) {
  *statement = nullptr;
  sqlite3_mutex_enter(db->mutex);
  const sqlite3_xauth savedAuth = db->xAuth;
  void* const savedArg = db->pAuthArg;
  db->xAuth = denyOutsideActions;
  db->pAuthArg = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, statement, &tail);
  db->xAuth = savedAuth;
  db->pAuthArg = savedArg;
  sqlite3_mutex_leave(db->mutex);
  if (rc == SQLITE_OK && (*statement == nullptr || tail == nullptr || *tail != '\0')) rc = SQLITE_ERROR;
  if (rc != SQLITE_OK) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  return rc;
}

int runOneCreate(sqlite3* db, const char* createSql) {
  if (!createsATable(createSql)) return SQLITE_ERROR;
  sqlite3_stmt* statement = nullptr;
  int rc = prepareOneGuarded(db, createSql, &statement);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    rc = rc == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
  }
  sqlite3_finalize(statement);
  return rc;
}

}  // namespace

int vaskmereOpenPrivateDatabase(sqlite3** db) {
  *db = nullptr;
  int rc = sqlite3_open_v2(kPrivateDatabase, db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_MEMORY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    rc = sqlite3_set_authorizer(*db, denyOutsideActions, nullptr);
  }
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(*db);
    *db = nullptr;
  }
  return rc;
}

int VaskmerePrivateSchema::createTable(const char* createSql) {
  if (createSql == nullptr) return SQLITE_ERROR;
  if (db_ == nullptr) {
    const int rc = vaskmereOpenPrivateDatabase(&db_);
    if (rc != SQLITE_OK) return rc;
  }
  return runOneCreate(db_, createSql);
}

int vaskmereColumnsOfCreateText(const char* createSql, const char* table, VaskmereColInfo* info) {
  *info = kEmptyColInfo;
  if (createSql == nullptr || table == nullptr) return SQLITE_ERROR;
  VaskmerePrivateSchema schema;
  int rc = schema.createTable(createSql);
  if (rc == SQLITE_OK) rc = vaskmereGetColumnNames(schema.db(), table, info);
  return rc;
}

bool vaskmereCommitCreateTextIs(const char* sql, VaskmereCreateKind kind, const char* name, const char* table) {
  if (sql == nullptr || name == nullptr) return false;
  const auto* at = reinterpret_cast<const unsigned char*>(sql);
  if (nextToken(&at) != TK_CREATE) return false;
  int type = nextToken(&at);
  if (kind == VaskmereCreateKind::kTable) {
    if (type == TK_VIRTUAL) type = nextToken(&at);
    if (type != TK_TABLE || !nextNameIs(&at, name)) return false;
  } else {
    if (type == TK_UNIQUE) type = nextToken(&at);
    if (type != TK_INDEX || !nextNameIs(&at, name) || nextToken(&at) != TK_ON) return false;
    if (table == nullptr || !nextNameIs(&at, table)) return false;
  }
  // A schema name after the object's ("x.y") would put it elsewhere.
  return nextToken(&at) != TK_DOT;
}

int vaskmereRunCommitCreateText(sqlite3* db, const char* sql, VaskmereCreateKind kind, const char* name,
                                const char* table) {
  if (!vaskmereCommitCreateTextIs(sql, kind, name, table)) return SQLITE_ERROR;
  sqlite3_stmt* statement = nullptr;
  int rc = prepareOneGuarded(db, sql, &statement);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    rc = rc == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
  }
  sqlite3_finalize(statement);
  return rc;
}
