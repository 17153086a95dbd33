// Single fields of stored records for the system tables: text and integer reads after a strict
// parse (record/record_parse_strict.h), equality of two fields, and a field as an SQL result.
// Records come from disk and from peers: every read checks that the field lies inside its record.
#pragma once

#include <cstdint>

#include "record/record_parse_strict.h"
#include "sqlite3.h"

// SQLITE_OK with a sqlite3_malloc copy of a text field (NUL-terminated), or null for a NULL field;
// SQLITE_CORRUPT for an index not below the field count, another type or a body outside the
// record; SQLITE_NOMEM. The output is null on every failure.
int vkRecordTextField(const uint8_t* record, int32_t length, const VaskmereParsedRecord& parsed, int field,
                      char** text);

// The integer of field 3 (a schema row's rootpage): 0 when the record has fewer than four fields,
// the field is no integer or its body lies outside the record.
int64_t vkRecordIntField(const uint8_t* record, int32_t length, const VaskmereParsedRecord& parsed);

// 1 with the value when the record's first field is an integer whose body lies inside the record;
// else 0.
int vaskmereRecordFirstInt(const uint8_t* record, int32_t length, int64_t* value);

// One field: its serial type, the buffer it lies in and where its body starts.
struct VaskmereField {
  uint32_t serialType;
  const uint8_t* buffer;
  int64_t length;
  int64_t offset;
};

// 1 when equal: both NULL; integers of any width by value; reals as doubles (0.0 equals -0.0, a
// NaN equals nothing); anything else by identical type and bytes. An integer never equals a real,
// and a body outside its buffer makes the fields unequal.
int vaskmereFieldValuesEqual(const VaskmereField& a, const VaskmereField& b);

// Sets the SQL result from a field: NULL for types 0, 10, 11, a NaN or a body outside the record;
// integers sign-extended; reals; text and blobs copied, text marked as ending in a zero.
void vaskmereResultField(sqlite3_context* context, const uint8_t* record, int32_t length, uint32_t serialType,
                         int64_t offset);
