#include "btree/private_database.h"

namespace {

// Named so that no other connection shares it.
constexpr const char* kPrivateDatabase = "file:vaskmere-private-schema?mode=memory&vaskmere_engine=sqlite";
constexpr const char* kColumnPragmas[] = {"table_info", "table_xinfo"};

bool isColumnPragma(const char* name) {
  for (const char* pragma : kColumnPragmas) {
    if (name != nullptr && sqlite3_stricmp(name, pragma) == 0) return true;
  }
  return false;
}

}  // namespace

int vaskmerePrivateDatabaseAuthorizer(void*, int action, const char* first, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return isColumnPragma(first) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

int vaskmereOpenPrivateDatabase(sqlite3** db) {
  *db = nullptr;
  int rc = sqlite3_open_v2(kPrivateDatabase, db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_MEMORY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    rc = sqlite3_set_authorizer(*db, vaskmerePrivateDatabaseAuthorizer, nullptr);
  }
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when the open fails, so it is closed here too; closing
    // null does nothing.
    sqlite3_close_v2(*db);
    *db = nullptr;
  }
  return rc;
}
