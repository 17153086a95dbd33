// The merged schema table, built afresh after both passes: one row per merged table with the
// automatic indexes its definition has, both sides' explicit indexes, the other automatic indexes,
// and the views, triggers and virtual tables, each taken from the side the merge chose.
#pragma once

#include <cstdint>

#include "merge/catalog_pass2.h"
#include "merge/schema_lookup.h"
#include "objects/conflicts_blob.h"
#include "sqlite3.h"

struct MergedSchemaInput {
  sqlite3* db;
  TableEntry* mergedCatalog;
  int32_t mergedCount;
  const MergeSides* sides;
  const ConflictTable* conflictTables;
  int32_t conflictTableCount;
  const MergeRootMapping* rootMap;
  int32_t rootMapCount;
  const VaskmereNameIndex* mergedNames;  // set by the rebuild itself
};

// Which side's row of that name the merged schema holds: ours' while the name is in schema
// conflict; the side that changed it when only one did; else ours', theirs', the ancestor's, or
// none when both sides dropped it.
const VaskmereSchemaEntry* mergedSchemaChoice(const MergeSides& sides, const ConflictTable* conflictTables,
                                              int32_t conflictTableCount, const char* name);

// Replaces the root of the merged schema table's entry with the rebuilt tree; nothing happens
// without one. 0, 7, or the failures of the private database and the tree write (the root is then
// unchanged).
int rebuildDisjointSchemaRows(const MergedSchemaInput& input);
