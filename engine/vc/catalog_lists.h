// Catalog lists: arrays of TableEntry loaded from stored catalogs (vaskmereLoadCatalog), which
// staging, commit and reset edit entry by entry before writing them back as the staged catalog.
// A list owns its entries' names; new entries are copies with the name duplicated, and the array
// grows one entry at a time with sqlite3_realloc64, so vaskmereFreeCatalog frees any list.
//
// A table's entry carries its name; its indexes' entries carry none and are found through the
// schema rows (type "index", tbl_name the table, rootpage the entry's table number).
#pragma once

#include <cstdint>

#include "btree/catalog_blob.h"
#include "btree/table_catalog.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"
#include "vc/catalog_index.h"
#include "vc/schema_entries.h"

// A list that frees itself.
struct CatalogList {
  TableEntry* entries = nullptr;
  int32_t count = 0;
  CatalogList() = default;
  ~CatalogList() { vaskmereFreeCatalog(entries, count); }
  CatalogList(const CatalogList&) = delete;
  CatalogList& operator=(const CatalogList&) = delete;
};

// Schema rows of one catalog that free themselves.
struct SchemaRows {
  VaskmereSchemaEntry* entries = nullptr;
  int32_t count = 0;
  SchemaRows() = default;
  ~SchemaRows() { freeSchemaEntries(entries, count); }
  SchemaRows(const SchemaRows&) = delete;
  SchemaRows& operator=(const SchemaRows&) = delete;
};

// Entries of a list by name (the first entry of each name). Without a successful build, or when
// the index could not be built, lookups search the list linearly.
class CatalogNames {
 public:
  CatalogNames() = default;
  ~CatalogNames();
  CatalogNames(const CatalogNames&) = delete;
  CatalogNames& operator=(const CatalogNames&) = delete;

  // SQLITE_OK or SQLITE_NOMEM.
  int build(const TableEntry* list, int32_t count);
  const TableEntry* find(const char* name) const;

 private:
  const TableEntry* list_ = nullptr;
  int32_t count_ = 0;
  VaskmereNameIndex index_{};
  bool indexed_ = false;
};

// Appends a copy of the entry. SQLITE_NOMEM, also set on the context when there is one.
int addAppendTableEntry(sqlite3_context* context, TableEntry** list, int32_t* count, const TableEntry* entry);

// Appends, from the source list, the index roots of the table: for each "index" row of the schema
// whose tbl_name is the table and whose rootpage is 2 or more, the first unnamed source entry with
// that number. SQLITE_NOMEM as addAppendTableEntry.
int addAppendIndexEntriesOfTable(sqlite3_context* context, TableEntry** list, int32_t* count,
                                 const TableEntry* source, int32_t sourceCount, const VaskmereSchemaEntry* schema,
                                 int32_t schemaCount, const char* tableName);

// Removes every unnamed entry numbered 2 or more whose number is the rootpage of the first "index"
// row of the schema with that number, when that row's tbl_name is the table.
void addRemoveIndexEntriesOfTable(TableEntry* list, int32_t* count, const VaskmereSchemaEntry* schema,
                                  int32_t schemaCount, const char* tableName);

// Gives every named staged entry the table number of the working entry of the same name.
void vaskmereAlignStagedEntriesToWorking(const TableEntry* working, int32_t workingCount, TableEntry* staged,
                                         int32_t stagedCount);

// Gives every named staged table root whose name the working list lacks a fresh number, in staged
// order, counting up from one above the largest number of either list (never below 2), so that a
// deleted table's staged entry cannot share its number with a live table.
void vaskmereRenumberStaleStagedEntries(TableEntry* staged, int32_t stagedCount, const TableEntry* working,
                                        int32_t workingCount);

// A stored catalog numbers its tables and indexes afresh for the objects it holds, so a staged
// catalog that holds other tables than the working one numbers them differently. Before the two
// are mixed, this gives every staged entry and staged schema row the number the working catalog
// gives the same object (tables by name, indexes by name), and objects the working catalog lacks
// numbers above all of its own; the staged schema table is rewritten to match (its entry gets the
// new root). SQLITE_OK, SQLITE_NOMEM, or the errors of reading or writing the schema table.
int addNumberStagedLikeWorking(sqlite3* db, const TableEntry* working, int32_t workingCount,
                               const VaskmereSchemaEntry* workingSchema, int32_t workingSchemaCount, TableEntry* staged,
                               int32_t stagedCount, VaskmereSchemaEntry* stagedSchema, int32_t stagedSchemaCount);

// 1 when the index rows of the table differ between the two schemas: an index row of the table in
// `a` has no row in `b` of the same name and CREATE text (two nulls count as the same), or the two
// schemas hold different numbers of index rows of the table. Else 0.
int vaskmereIndexSchemaRowsDifferForTable(const VaskmereSchemaEntry* a, int32_t aCount, const VaskmereSchemaEntry* b,
                                          int32_t bCount, const char* tableName);

// 1 when an entry of the list carries the name, else 0.
int amTableStagedByName(const TableEntry* list, int32_t count, const char* name);

// Sorts the list by table number, serializes it as a catalog, stores it in the chunk store and
// makes its hash the session's staged catalog. SQLITE_MISUSE without a connection; SQLITE_ERROR
// without a versioned main database; the serializer's or the store's error.
int addWriteStagedCatalog(sqlite3* db, ChunkStore* store, TableEntry* list, int32_t count);

// Loads the working catalog stored under `working` and the staged catalog (the session's, else the
// head commit's; none before the first commit). On error both lists are empty.
int addLoadWorkingAndStagedCatalogs(sqlite3* db, const ProllyHash* working, TableEntry** workingList,
                                    int32_t* workingCount, TableEntry** stagedList, int32_t* stagedCount);
