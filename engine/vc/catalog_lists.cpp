#include "vc/catalog_lists.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/chunk_store_ops.h"
#include "vc/catalog_index.h"
#include "vc/session_revision.h"

namespace {

constexpr uint32_t kFirstUserTable = 2;
constexpr const char* kIndexType = "index";
constexpr const char* kStagedCatalog = "STAGED";

bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

bool sameOptionalText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool isIndexRowOf(const VaskmereSchemaEntry& row, const char* tableName) {
  return sameName(row.type, kIndexType) && sameName(row.tblName, tableName);
}

bool isNamedTableRoot(const TableEntry& entry) { return entry.tableNumber >= kFirstUserTable && entry.name != nullptr; }

const TableEntry* findUnnamedNumbered(const TableEntry* list, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; i++) {
    if (list[i].name == nullptr && list[i].tableNumber == number) return &list[i];
  }
  return nullptr;
}

const VaskmereSchemaEntry* firstIndexRowNumbered(const VaskmereSchemaEntry* schema, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; i++) {
    if (sameName(schema[i].type, kIndexType) && static_cast<uint32_t>(schema[i].rootpage) == number) {
      return &schema[i];
    }
  }
  return nullptr;
}

const TableEntry* findNamedLinearly(const TableEntry* list, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; i++) {
    if (sameName(list[i].name, name)) return &list[i];
  }
  return nullptr;
}

int32_t countIndexRowsOf(const VaskmereSchemaEntry* schema, int32_t count, const char* tableName) {
  int32_t rows = 0;
  for (int32_t i = 0; i < count; i++) rows += isIndexRowOf(schema[i], tableName) ? 1 : 0;
  return rows;
}

// Entries of a list by name: through a name index, or by a linear search when the index cannot be
// built.
class EntriesByName {
 public:
  EntriesByName(const TableEntry* list, int32_t count) : list_(list), count_(count) {
    indexed_ = vaskmereNameIndexInit(&index_, list, count, sizeof(TableEntry), offsetof(TableEntry, name)) == SQLITE_OK;
  }
  ~EntriesByName() { addNameIndexFree(&index_); }
  EntriesByName(const EntriesByName&) = delete;
  EntriesByName& operator=(const EntriesByName&) = delete;

  const TableEntry* find(const char* name) const {
    if (!indexed_) return findNamedLinearly(list_, count_, name);
    return static_cast<const TableEntry*>(addNameIndexFind(&index_, name));
  }

 private:
  const TableEntry* list_;
  int32_t count_;
  VaskmereNameIndex index_{};
  bool indexed_ = false;
};

// Frees the entry's name and closes the gap.
void removeEntryAt(TableEntry* list, int32_t* count, int32_t position) {
  sqlite3_free(list[position].name);
  std::memmove(&list[position], &list[position + 1], sizeof(TableEntry) * (*count - position - 1));
  (*count)--;
}

}  // namespace

int addAppendTableEntry(sqlite3_context* context, TableEntry** list, int32_t* count, const TableEntry* entry) {
  char* name = nullptr;
  if (entry->name != nullptr) {
    name = copyOwnedString(entry->name);
    if (name == nullptr) {
      if (context != nullptr) sqlite3_result_error_nomem(context);
      return SQLITE_NOMEM;
    }
  }
  auto* grown = static_cast<TableEntry*>(sqlite3_realloc64(*list, sizeof(TableEntry) * (*count + 1)));
  if (grown == nullptr) {
    sqlite3_free(name);
    if (context != nullptr) sqlite3_result_error_nomem(context);
    return SQLITE_NOMEM;
  }
  *list = grown;
  grown[*count] = *entry;
  grown[*count].name = name;
  grown[*count].pending = nullptr;
  (*count)++;
  return SQLITE_OK;
}

int addAppendIndexEntriesOfTable(sqlite3_context* context, TableEntry** list, int32_t* count,
                                 const TableEntry* source, int32_t sourceCount, const VaskmereSchemaEntry* schema,
                                 int32_t schemaCount, const char* tableName) {
  for (int32_t i = 0; i < schemaCount; i++) {
    if (!isIndexRowOf(schema[i], tableName) || schema[i].rootpage < static_cast<int32_t>(kFirstUserTable)) continue;
    const TableEntry* indexRoot = findUnnamedNumbered(source, sourceCount, static_cast<uint32_t>(schema[i].rootpage));
    if (indexRoot == nullptr) continue;
    const int rc = addAppendTableEntry(context, list, count, indexRoot);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void addRemoveIndexEntriesOfTable(TableEntry* list, int32_t* count, const VaskmereSchemaEntry* schema,
                                  int32_t schemaCount, const char* tableName) {
  int32_t i = 0;
  while (i < *count) {
    const TableEntry& entry = list[i];
    if (entry.name == nullptr && entry.tableNumber >= kFirstUserTable) {
      const VaskmereSchemaEntry* row = firstIndexRowNumbered(schema, schemaCount, entry.tableNumber);
      if (row != nullptr && sameName(row->tblName, tableName)) {
        removeEntryAt(list, count, i);
        continue;
      }
    }
    i++;
  }
}

void vaskmereAlignStagedEntriesToWorking(const TableEntry* working, int32_t workingCount, TableEntry* staged,
                                         int32_t stagedCount) {
  const EntriesByName names(working, workingCount);
  for (int32_t i = 0; i < stagedCount; i++) {
    if (staged[i].name == nullptr) continue;
    if (const TableEntry* mate = names.find(staged[i].name)) staged[i].tableNumber = mate->tableNumber;
  }
}

void vaskmereRenumberStaleStagedEntries(TableEntry* staged, int32_t stagedCount, const TableEntry* working,
                                        int32_t workingCount) {
  uint32_t next = kFirstUserTable;
  for (int32_t i = 0; i < stagedCount; i++) next = std::max(next, staged[i].tableNumber + 1);
  for (int32_t i = 0; i < workingCount; i++) next = std::max(next, working[i].tableNumber + 1);
  const EntriesByName names(working, workingCount);
  for (int32_t i = 0; i < stagedCount; i++) {
    if (isNamedTableRoot(staged[i]) && names.find(staged[i].name) == nullptr) staged[i].tableNumber = next++;
  }
}

int vaskmereIndexSchemaRowsDifferForTable(const VaskmereSchemaEntry* a, int32_t aCount, const VaskmereSchemaEntry* b,
                                          int32_t bCount, const char* tableName) {
  if (countIndexRowsOf(a, aCount, tableName) != countIndexRowsOf(b, bCount, tableName)) return 1;
  for (int32_t i = 0; i < aCount; i++) {
    if (!isIndexRowOf(a[i], tableName)) continue;
    bool found = false;
    for (int32_t k = 0; k < bCount && !found; k++) {
      found = sameName(b[k].name, a[i].name) && sameOptionalText(b[k].sql, a[i].sql);
    }
    if (!found) return 1;
  }
  return 0;
}

int amTableStagedByName(const TableEntry* list, int32_t count, const char* name) {
  return findNamedLinearly(list, count, name) != nullptr ? 1 : 0;
}

int addWriteStagedCatalog(sqlite3* db, ChunkStore* store, TableEntry* list, int32_t count) {
  if (db == nullptr) return SQLITE_MISUSE;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || store == nullptr) return SQLITE_ERROR;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = vaskmereSerializeCatalogEntriesForBtreeImpl(p, list, count, nullptr, 0, 0, &blob, &length);
  ProllyHash staged{};
  if (rc == SQLITE_OK) rc = chunkStorePut(store, blob, length, &staged);
  sqlite3_free(blob);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionStaged(db, &staged);
  return rc;
}

int addLoadWorkingAndStagedCatalogs(sqlite3* db, const ProllyHash* working, TableEntry** workingList,
                                    int32_t* workingCount, TableEntry** stagedList, int32_t* stagedCount) {
  *stagedList = nullptr;
  *stagedCount = 0;
  int rc = vaskmereLoadCatalog(db, working, workingList, workingCount, nullptr);
  if (rc != SQLITE_OK) return rc;
  ProllyHash staged{};
  rc = vaskmereResolveCatalogHashForRef(db, kStagedCatalog, &staged);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &staged, stagedList, stagedCount, nullptr);
  if (rc != SQLITE_OK) {
    vaskmereFreeCatalog(*workingList, *workingCount);
    *workingList = nullptr;
    *workingCount = 0;
  }
  return rc;
}
