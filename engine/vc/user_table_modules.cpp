/*
 * Loads the catalog of the session's head commit and registers one module name for each named user
 * table in it. Tables that exist only in the working set get no module here.
 */
#include "vc/user_table_modules.h"

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"

namespace {

// Table number 1 is the schema table, which gets no module.
constexpr uint32_t kFirstUserTable = 2;

int registerEach(sqlite3* db, const TableEntry* entries, int32_t count, const char* prefix,
                 const sqlite3_module* module) {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].name == nullptr || entries[i].tableNumber < kFirstUserTable) continue;
    char* name = sqlite3_mprintf("%s%s", prefix, entries[i].name);
    if (name == nullptr) return SQLITE_NOMEM;
    const int rc = sqlite3_create_module(db, name, module, nullptr);
    // SQLite keeps its own copy of the module name, so this one can go.
    sqlite3_free(name);
    // Modules registered before the failure stay registered.
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

int vaskmereForEachUserTable(sqlite3* db, const char* prefix, const sqlite3_module* module) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || prollyHashIsEmpty(&p->session.head)) return SQLITE_OK;
  ProllyHash catalog{};
  int rc = vaskmereCommitCatalogHash(db, &p->session.head, &catalog);
  if (rc != SQLITE_OK) return rc;
  TableEntry* entries = nullptr;
  int32_t count = 0;
  rc = vaskmereLoadCatalog(db, &catalog, &entries, &count, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = registerEach(db, entries, count, prefix, module);
  vaskmereFreeCatalog(entries, count);
  return rc;
}
