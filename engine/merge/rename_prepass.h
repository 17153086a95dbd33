// Before a merge's first pass: a table renamed on one side is shown under its old name and old
// definition on all three sides, and a table whose columns were purely renamed shows one and the
// same definition on all sides, with the dependents that name them rewritten to match. The renames
// become schema-merge actions that the installation of the merged catalog replays with ALTER TABLE.
// Works on the three sides' schema rows and catalogs in memory.
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "vc/merge_preconditions.h"
#include "vc/schema_entries.h"

struct MergeRenameSides {
  TableEntry* anc;
  int32_t ancCount;
  TableEntry* ours;
  int32_t oursCount;
  TableEntry* theirs;
  int32_t theirsCount;
  VaskmereSchemaEntry* ancSchema;
  int32_t ancSchemaCount;
  VaskmereSchemaEntry* oursSchema;
  int32_t oursSchemaCount;
  VaskmereSchemaEntry* theirsSchema;
  int32_t theirsSchemaCount;
};

// 0, or 7 when memory runs out (entries rewritten before stay rewritten).
int mergePreNormalizeRenamedDependents(const MergeRenameSides& sides, SchemaMergeAction** actions,
                                       int32_t* actionCount);

// Whether the side's definition only renames columns of the ancestor's (same count, tails
// matching position by position): *pure with the pairs (old name lower-cased, new name as the side
// wrote it, dequoted; free each and the array with sqlite3_free). A text that cannot be parsed is
// not pure. 0 or 7.
int mergePureRenamePairs(const char* ancSql, const char* sideSql, char*** pairs, int32_t* pairCount, int* pure);

// A copy of the text with every identifier that spells `from` (ASCII case ignored) turned into `to`;
// quoted names keep their quotes; string literals and comments are copied as they are. Null when out
// of memory.
char* mergeRenameIdentifiers(const char* sql, const char* from, const char* to);

// 1 when every name of the list that the entry's text names is a column of the CREATE TABLE text.
int mergeDependentCoherent(const VaskmereSchemaEntry* entry, const char* createSql, char* const* names,
                           int32_t count);

// 1 a dependent of table `table` new on a side or unchanged but for the renames (*coherent set
// for the latter), 0 not a dependent or dropped, -1 changed beyond the renames.
int mergeCollectDependent(const char* table, const VaskmereSchemaEntry* anc, const VaskmereSchemaEntry* ours,
                          const VaskmereSchemaEntry* theirs, char* const* oursPairs, int32_t oursCount,
                          char* const* theirsPairs, int32_t theirsCount, int* coherent);
