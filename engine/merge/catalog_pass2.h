// The second pass of a catalog merge: the trees only theirs has (tables and indexes theirs added,
// indexes theirs changed while ours dropped them) join the merged catalog, renumbered when their
// table number is taken. The renumbering is kept for the rebuild of the schema rows.
#pragma once

#include <cstdint>

#include "merge/schema_lookup.h"
#include "objects/conflicts_blob.h"

// One theirs tree that the pass gave another table number.
struct MergeRootMapping {
  uint32_t oldNumber;
  uint32_t newNumber;
};

struct MergePass2Context {
  const MergeSides* sides;
  TableEntry* mergedCatalog;  // sized by the driver; appends never grow it
  int32_t* mergedCount;
  uint32_t* nextTableNumber;  // raised past every number the pass gives out or keeps
  int disjointSchemaChanges;
  const ConflictTable* conflictTables;
  int32_t conflictTableCount;
  MergeRootMapping** rootMap;  // out, owned by the driver
  int32_t* rootMapCount;
  char*** reindexNames;  // may be null
  int32_t* reindexCount;
  const uint8_t* theirsPaired;  // per theirs entry: matched by the first pass
};

// 0; 1 (no message) when a table theirs has and ours lacks differs from the ancestor's table of
// that name and was not settled before; 7; the failures of the reindex list. Added entries own
// their names.
int mergeCatalogPass2(MergePass2Context* ctx);

// The new number of a renumbered theirs tree, else the number itself.
uint32_t mergeRemappedNumber(const MergeRootMapping* map, int32_t count, uint32_t number);
