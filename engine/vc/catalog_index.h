// Lookups of catalog entries by table name and by table number, so that comparing two catalogs
// with thousands of entries stays linear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "btree/table_catalog.h"

// An open-addressing index from name to element of any array of records that hold a name pointer.
struct VaskmereNameIndex {
  uint32_t* slots;    // owned; 0 empty, else element index + 1
  uint32_t capacity;  // a power of two at least twice the element count (from 16); 0 when empty
  const uint8_t* base;
  uint32_t stride;
  uint32_t namePosition;
};

// SQLITE_OK or SQLITE_NOMEM (the index is then empty). Elements without a name are not indexed;
// of elements sharing a name the first stays.
int vaskmereNameIndexInit(VaskmereNameIndex* index, const void* base, int32_t count, uint32_t stride,
                          uint32_t namePosition);
// The element whose name equals `name` byte for byte, or null.
const void* addNameIndexFind(const VaskmereNameIndex* index, const char* name);
void addNameIndexFree(VaskmereNameIndex* index);

// Both lookups over one catalog.
struct StatusCatalogIndex {
  const TableEntry* entries;
  int32_t count;
  VaskmereNameIndex names;
  uint32_t* numberSlots;  // pairs: table number, entry index + 1 (0 empty)
  uint32_t numberCapacity;
};

int statusCatalogIndexInit(StatusCatalogIndex* index, const TableEntry* entries, int32_t count);
void statusCatalogIndexFree(StatusCatalogIndex* index);
// Builds both; when the second fails the first is freed. SQLITE_OK or SQLITE_NOMEM.
int statusInitPairIndexes(StatusCatalogIndex* oldIndex, StatusCatalogIndex* newIndex, const TableEntry* oldEntries,
                          int32_t oldCount, const TableEntry* newEntries, int32_t newCount);
// The entry with that name, or null.
const TableEntry* statusCatalogFindByName(const StatusCatalogIndex* index, const char* name);
// The entry with that number, or null.
const TableEntry* statusCatalogFindByNumber(const StatusCatalogIndex* index, uint32_t tableNumber);
// The entry of this catalog that corresponds to an entry of another: by name when it has one, else
// by table number.
const TableEntry* statusCatalogFindEntry(const StatusCatalogIndex* index, const TableEntry* other);
