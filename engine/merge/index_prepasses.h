// The two passes over the three schema lists that run before a merge's first pass: indexes whose
// changes cannot be combined are recorded as schema conflicts under their table (never refused),
// and the first pass then keeps ours' version of them.
#pragma once

#include <cstdint>

#include "objects/conflicts_blob.h"
#include "vc/schema_entries.h"

// The ancestor's, ours' and theirs' schema rows.
struct MergeSchemaSides {
  const VaskmereSchemaEntry* anc;
  int32_t ancCount;
  const VaskmereSchemaEntry* ours;
  int32_t oursCount;
  const VaskmereSchemaEntry* theirs;
  int32_t theirsCount;
};

// 1 when the index only follows a table that both sides renamed, each to another name, with the
// index's column list unchanged.
int mergeIndexFollowsDualRename(const MergeSchemaSides& sides, const VaskmereSchemaEntry* anc,
                                const VaskmereSchemaEntry* ours, const VaskmereSchemaEntry* theirs);

// Records ours' new index under its table when theirs added another index on that table sharing a
// column. The conflict count, when given, rises by one per table newly listed. 0 or 7.
int mergePreDetectDualIndexOverlap(const MergeSchemaSides& sides, ConflictTable** tables, int32_t* tableCount,
                                   int32_t* conflictCount);

// Records the indexes whose changes on the two sides collide: changed on both sides differently,
// changed on a side whose table the other side dropped, or dropped by ours while theirs renamed
// the table. 0 or 7.
int preDetectIndexSchemaConflicts(const MergeSchemaSides& sides, ConflictTable** tables, int32_t* tableCount,
                                  int32_t* conflictCount);
