// Catalog lists: arrays of TableEntry loaded from stored catalogs (vaskmereLoadCatalog), which
// staging, commit and reset edit entry by entry before writing them back as the staged catalog.
// A list owns its entries' names; new entries are copies with the name duplicated, and the array
// grows one entry at a time with sqlite3_realloc64, so vaskmereFreeCatalog frees any list.
//
// A table's entry carries its name; its indexes' entries carry none and are found through the
// schema rows (type "index", tbl_name the table, rootpage the entry's table number).
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "chunkstore/chunk_store.h"
#include "sqlite3.h"
#include "vc/schema_entries.h"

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

// 1 when the index rows of the table differ between the two schemas: an index row of the table in
// `a` has no row in `b` of the same name and CREATE text (two nulls count as the same), or the two
// schemas hold different numbers of index rows of the table. Else 0.
int vaskmereIndexSchemaRowsDifferForTable(const VaskmereSchemaEntry* a, int32_t aCount, const VaskmereSchemaEntry* b,
                                          int32_t bCount, const char* tableName);

// 1 when an entry of the list carries the name, else 0.
int amTableStagedByName(const TableEntry* list, int32_t count, const char* name);

// Serializes the list as a catalog, stores it in the chunk store and makes its hash the session's
// staged catalog. SQLITE_MISUSE without a connection; SQLITE_ERROR without a versioned main
// database; the serializer's or the store's error.
int addWriteStagedCatalog(sqlite3* db, ChunkStore* store, TableEntry* list, int32_t count);

// Loads the working catalog stored under `working` and the staged catalog (the session's, else the
// head commit's; none before the first commit). On error both lists are empty.
int addLoadWorkingAndStagedCatalogs(sqlite3* db, const ProllyHash* working, TableEntry** workingList,
                                    int32_t* workingCount, TableEntry** stagedList, int32_t* stagedCount);
