// Name lookups over the schema rows and catalogs of a merge's three sides, hashed so that a merge
// of thousands of tables stays linear. Each lookup gives the first match in array order, as a scan
// would. The arrays must not change their names while a lookup over them lives.
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "vc/catalog_index.h"
#include "vc/schema_entries.h"

// One side's schema rows with a name index.
struct MergeSchemaList {
  const VaskmereSchemaEntry* entries;
  int32_t count;
  VaskmereNameIndex names;
};

// SQLITE_OK or SQLITE_NOMEM (the list is then empty of its index).
int mergeSchemaListInit(MergeSchemaList* list, const VaskmereSchemaEntry* entries, int32_t count);
void mergeSchemaListFree(MergeSchemaList* list);

// The first row named exactly so, or null.
const VaskmereSchemaEntry* mergeSchemaFind(const MergeSchemaList& list, const char* name);

// The first row whose rootpage is the number: a "table" row first, else any row; null when none.
const VaskmereSchemaEntry* mergeSchemaFindByRootpage(const MergeSchemaList& list, uint32_t rootpage);

// schemaEntryChangedByName over two indexed lists.
int mergeSchemaChanged(const MergeSchemaList& a, const MergeSchemaList& b, const char* name);

// The three sides' schema rows and catalogs, each indexed.
struct MergeSides {
  MergeSchemaList ancSchema;
  MergeSchemaList oursSchema;
  MergeSchemaList theirsSchema;
  StatusCatalogIndex anc;
  StatusCatalogIndex ours;
  StatusCatalogIndex theirs;
};

// Builds every index; on failure everything built is freed. SQLITE_OK or SQLITE_NOMEM.
int mergeSidesInit(MergeSides* sides, const VaskmereSchemaEntry* ancSchema, int32_t ancSchemaCount,
                   const VaskmereSchemaEntry* oursSchema, int32_t oursSchemaCount,
                   const VaskmereSchemaEntry* theirsSchema, int32_t theirsSchemaCount, const TableEntry* anc,
                   int32_t ancCount, const TableEntry* ours, int32_t oursCount, const TableEntry* theirs,
                   int32_t theirsCount);
void mergeSidesFree(MergeSides* sides);

// schemaChangesOverlapByName over indexed lists.
int mergeSchemaChangesOverlap(const MergeSides& sides);
