// Values of stored rows as the patch reads and writes them: one column read from a record (the
// rowid alias from the key), and its SQL literal, exact for every value a record holds (integers at
// both ends of their range, reals to 17 digits, infinities, texts holding zero bytes, blobs).
#pragma once

#include <cstdint>

#include "record/record_build.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"
#include "vc/column_info.h"

// One side's row: its record parsed once, and its integer key.
struct PatchRecord {
  const uint8_t* record = nullptr;
  int32_t length = 0;
  int64_t integerKey = 0;
  VaskmereParsedRecord* parsed = nullptr;  // null or nField 0 when the record is empty or malformed
};

// Parses the record into `parsed` (which the caller owns); a malformed record reads as NULLs.
void patchRecordParse(PatchRecord* row, const uint8_t* record, int32_t length, int64_t integerKey,
                      VaskmereParsedRecord* parsed);

// The column's value: the integer key for the rowid alias, else its record field (the field map's
// entry, or the column's own number); NULL for a field the record lacks.
RecordValue patchGetValue(const VaskmereColInfo& columns, const PatchRecord& row, int32_t column);

// Appends the value as an SQL literal.
void patchAppendValue(sqlite3_str* text, const RecordValue& value);

// Same type and value: integers by value, reals by == (NaN never), texts and blobs by bytes.
bool patchValuesEqual(const RecordValue& a, const RecordValue& b);
