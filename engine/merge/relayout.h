// Re-layout of one side's rows into the column layout a merge settled on, so that the three sides
// of a row merge compare field by field: columns mapped by name, by position where a side renamed
// a column in place, dropped where the target dropped them, and appended after the target's
// columns where only the side has them; rows the target lacks take the declared defaults.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "record/record_build.h"
#include "sqlite3.h"

// The evaluated declared defaults of one table layout, one per stored column in column order
// (NULL where there is none or it cannot be evaluated).
struct MergeColDefaults {
  RecordValue* values;
  uint8_t** buffers;  // copies of text and blob defaults
  int32_t count;
};

// Evaluates the defaults of the table the CREATE text defines, in the private database for texts
// from commits. On failure the output is empty.
int mergeColDefaultsLoad(const char* createSql, const char* table, MergeColDefaults* defaults);
void mergeColDefaultsFree(MergeColDefaults* defaults);

// Rewrites every row of the side's tree into the target's layout, as a new tree in *out; the side
// root itself when the layouts already agree. `reference` is the target side's tree: a row whose
// key it lacks is new to the target and takes the defaults. `appendOnly` (the changed side only
// appended columns) gives every row the target's defaults. A field the row stored stays, NULL
// included; a row left without fields is stored as the record of no fields. 1 when the merged
// layout would pass 2000 columns; otherwise the SQL engine's codes.
int normalizeSideToMergedLayout(sqlite3* db, const char* table, const ProllyHash& reference, const ProllyHash& side,
                                uint8_t sideFlags, const char* ancSql, const char* targetSql, const char* sideSql,
                                int appendOnly, ProllyHash* out);
