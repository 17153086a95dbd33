// The head commit's catalog and table numbers by name.
#include <cstring>

#include "btree/catalog_switch.h"
#include "objects/commit_object.h"

int vaskmereGetHeadCatalogHash(sqlite3* db, ProllyHash* catalog) {
  std::memset(catalog, 0, sizeof(*catalog));
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  // No head commit is not an error: the caller gets SQLITE_OK with the zeroed hash and has to test
  // for it.
  if (prollyHashIsEmpty(&p->session.head)) return SQLITE_OK;
  VaskmereCommit commit;
  int rc = vaskmereLoadCommitFromStore(&p->pStore->chunkStore, &p->session.head, &commit);
  if (rc != SQLITE_OK) return rc;
  *catalog = commit.catalog;
  vaskmereCommitClear(&commit);
  return SQLITE_OK;
}

int vaskmereResolveTableName(sqlite3* db, const char* name, uint32_t* tableNumber) {
  if (db == nullptr || db->nDb < 1 || name == nullptr) return SQLITE_ERROR;
  // The btree's own catalog is asked first, and its first entry with exactly this name wins. The
  // comparison is case-sensitive here and in the schema walk below.
  if (ProllyBtree* p = mainProllyBtree(db)) {
    for (int32_t i = 0; i < p->catalog.count; i++) {
      const TableEntry& entry = p->catalog.entries[i];
      if (entry.name != nullptr && std::strcmp(entry.name, name) == 0) {
        *tableNumber = entry.tableNumber;
        return SQLITE_OK;
      }
    }
  }
  // Reached when the btree is absent or has no entry of that name; then the root page of the main
  // database's parsed schema is the answer. When this fails too, tableNumber stays unwritten.
  Schema* schema = db->aDb[0].pSchema;
  if (schema == nullptr) return SQLITE_ERROR;
  for (HashElem* e = sqliteHashFirst(&schema->tblHash); e != nullptr; e = sqliteHashNext(e)) {
    auto* table = static_cast<Table*>(sqliteHashData(e));
    if (std::strcmp(table->zName, name) == 0) {
      *tableNumber = table->tnum;
      return SQLITE_OK;
    }
  }
  return SQLITE_ERROR;
}
