// The cell merge: a row that both sides changed, differently, still merges when no column was
// changed differently on both sides. And the schema-row name test of the row policy.
#pragma once

#include <cstdint>

// Merges three records column by column against the base: a column takes ours' value where theirs
// kept the base's (or both agree), theirs' value where ours kept it; a column changed differently on
// both sides makes the row unmergeable. A field a record lacks counts as NULL; the merged record holds
// as many fields as the longest input, trailing NULLs included, since a field left out would read
// back as its column's DEFAULT.
// SQLITE_OK with *merged (sqlite3_malloc, the caller's) and its length, or with *merged null when
// the row cannot be merged (also for a malformed or empty input); SQLITE_NOMEM; SQLITE_TOOBIG past
// 2^31 - 1 bytes.
int tryCellMerge(const uint8_t* base, int32_t baseLength, const uint8_t* ours, int32_t oursLength,
                 const uint8_t* theirs, int32_t theirsLength, uint8_t** merged, int32_t* mergedLength);

// 1 when the schema row's name (field 1) or tbl_name (field 2) equals one of the names, ASCII case
// ignored; 0 otherwise, also for an empty list and an unreadable row.
int catalogRowNamedInList(const char* const* names, int32_t count, const uint8_t* record, int32_t length);
