#include "vc/schema_entries.h"

#include <cstring>

#include "btree/array_growth.h"
#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "btree/schema_rows.h"

namespace {

constexpr int32_t kFirstCapacity = 16;
constexpr int32_t kMaxEntries = static_cast<int32_t>(INT32_MAX / sizeof(VaskmereSchemaEntry));

bool equals(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// The rows of a catalog's schema table, owned until their strings are taken.
class SchemaRows {
 public:
  ~SchemaRows() { freeSchemaCatalogRows(rows_, count_); }
  // SQLITE_OK with no rows for an absent or empty catalog or schema table.
  int load(sqlite3* db, const ProllyHash* catalog);
  SchemaCatalogRow* begin() { return rows_; }
  SchemaCatalogRow* end() { return rows_ + count_; }

 private:
  SchemaCatalogRow* rows_ = nullptr;
  int32_t count_ = 0;
};

// Moves a row's strings into a new entry.
int appendRow(VaskmereSchemaEntry** entries, int32_t* count, int32_t* capacity, SchemaCatalogRow& row) {
  int rc = appendSchemaEntry(entries, count, capacity, row.name, row.tblName, row.sql, row.type,
                             static_cast<int32_t>(row.rootpage));
  if (rc == SQLITE_OK) row.name = row.tblName = row.sql = row.type = nullptr;
  return rc;
}

// The automatic index of a table without rowid's primary key shares the table's number.
bool standsForItsTable(const VaskmereSchemaEntry& entry, const VaskmereSchemaEntry* entries, int32_t count) {
  if (!equals(entry.type, "index") || std::strncmp(entry.name, "sqlite_autoindex_", 17) != 0) return false;
  if (entry.sql != nullptr && entry.sql[0] != '\0') return false;
  for (int32_t i = 0; i < count; ++i) {
    if (equals(entries[i].type, "table") && equals(entries[i].name, entry.tblName) &&
        entries[i].rootpage == entry.rootpage) {
      return true;
    }
  }
  return false;
}

void dropPrimaryKeyIndexes(VaskmereSchemaEntry* entries, int32_t* count) {
  int32_t kept = 0;
  for (int32_t i = 0; i < *count; ++i) {
    if (standsForItsTable(entries[i], entries, *count)) {
      clearSchemaEntry(&entries[i]);
    } else {
      entries[kept++] = entries[i];
    }
  }
  // Tables are never dropped, so the search over the whole array still finds them after entries
  // moved down (a moved entry's old slot keeps its copy until the count is cut).
  *count = kept;
}

// The schema table's entry alone, for reading its rows; SQLITE_NOTFOUND when the catalog has none
// (and is empty), SQLITE_CORRUPT when a non-empty catalog lacks it.
int schemaTableEntry(sqlite3* db, const ProllyHash* catalog, TableEntry* entry) {
  *entry = TableEntry{};
  entry->tableNumber = catalog_blob::kSchemaTableNumber;
  int rc =
      vaskmereLoadTableRootById(db, catalog, catalog_blob::kSchemaTableNumber, &entry->root, &entry->flags, nullptr);
  if (rc != SQLITE_NOTFOUND) return rc;
  TableEntry* tables = nullptr;
  int32_t count = 0;
  rc = vaskmereLoadCatalog(db, catalog, &tables, &count, nullptr);
  vaskmereFreeCatalog(tables, count);
  if (rc != SQLITE_OK) return rc;
  return count > 0 ? SQLITE_CORRUPT : SQLITE_NOTFOUND;
}

int SchemaRows::load(sqlite3* db, const ProllyHash* catalog) {
  if (catalog == nullptr || prollyHashIsEmpty(catalog)) return SQLITE_OK;
  TableEntry schema{};
  int rc = schemaTableEntry(db, catalog, &schema);
  if (rc != SQLITE_OK || prollyHashIsEmpty(&schema.root)) return rc;
  ProllyBtree* p = mainProllyBtree(db);
  ProllyHash root{};
  uint8_t flags = 0;
  return loadSchemaCatalogRows(CatalogTrees{&p->pStore->chunkStore, &p->pStore->cache}, &schema, 1, &rows_, &count_,
                               &root, &flags);
}

}  // namespace

int appendSchemaEntry(VaskmereSchemaEntry** entries, int32_t* count, int32_t* capacity, char* name, char* tblName,
                      char* sql, char* type, int32_t rootpage) {
  int rc = growForOneMore(*entries, *count, *capacity, kFirstCapacity, kMaxEntries);
  if (rc != SQLITE_OK) return rc;
  (*entries)[(*count)++] = VaskmereSchemaEntry{name, tblName, sql, type, rootpage};
  return SQLITE_OK;
}

void clearSchemaEntry(VaskmereSchemaEntry* entry) {
  sqlite3_free(entry->name);
  sqlite3_free(entry->tblName);
  sqlite3_free(entry->sql);
  sqlite3_free(entry->type);
  *entry = VaskmereSchemaEntry{};
}

void freeSchemaEntries(VaskmereSchemaEntry* entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i) clearSchemaEntry(&entries[i]);
  sqlite3_free(entries);
}

VaskmereSchemaEntry* findSchemaEntry(VaskmereSchemaEntry* entries, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; ++i) {
    if (equals(entries[i].name, name)) return &entries[i];
  }
  return nullptr;
}

int loadSchemaFromCatalog(sqlite3* db, const ProllyHash* catalog, VaskmereSchemaEntry** entries, int32_t* count) {
  *entries = nullptr;
  *count = 0;
  SchemaRows rows;
  int rc = rows.load(db, catalog);
  int32_t capacity = 0;
  for (SchemaCatalogRow& row : rows) {
    if (rc != SQLITE_OK) break;
    if (row.name != nullptr) rc = appendRow(entries, count, &capacity, row);
  }
  if (rc != SQLITE_OK) {
    freeSchemaEntries(*entries, *count);
    *entries = nullptr;
    *count = 0;
    return rc;
  }
  dropPrimaryKeyIndexes(*entries, count);
  return SQLITE_OK;
}

int loadSchemaEntryFromCatalog(sqlite3* db, const ProllyHash* catalog, const char* name, VaskmereSchemaEntry* entry,
                               int* found) {
  *entry = VaskmereSchemaEntry{};
  *found = 0;
  if (name == nullptr) return SQLITE_OK;
  SchemaRows rows;
  const int rc = rows.load(db, catalog);
  if (rc != SQLITE_OK) return rc;
  for (SchemaCatalogRow& row : rows) {
    if (!equals(row.name, name)) continue;
    *entry = VaskmereSchemaEntry{row.name, row.tblName, row.sql, row.type, static_cast<int32_t>(row.rootpage)};
    row.name = row.tblName = row.sql = row.type = nullptr;
    *found = 1;
    break;
  }
  return SQLITE_OK;
}
