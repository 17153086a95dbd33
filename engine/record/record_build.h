// Records built from typed values and read back field by field, for code that handles rows outside
// the SQL engine's own statements (the merge, index entries written beside a raw row edit).
// The layout is record_format.h's; records built here are byte-identical to the SQL engine's.
#pragma once

#include <cstdint>

// One typed value. Text and blob bytes are borrowed, never owned.
struct RecordValue {
  uint32_t type;  // kRecordInteger .. kRecordBlob; anything else is NULL
  int64_t integer;
  double real;
  const uint8_t* data;
  int32_t length;
};

constexpr uint32_t kRecordInteger = 1;
constexpr uint32_t kRecordReal = 2;
constexpr uint32_t kRecordText = 3;
constexpr uint32_t kRecordBlob = 4;
constexpr uint32_t kRecordNull = 5;

// One field of a parsed record: its serial type and where its body lies.
struct RecordField {
  uint64_t serialType;
  uint32_t offset;  // of the body, from the start of the record
  uint32_t length;  // of the body
};

// A new record (sqlite3_malloc, the caller frees it) holding the values in order, with *length set;
// null and 0 when count is below 1, the record would pass 2^31 - 1 bytes, or memory runs out.
uint8_t* vaskmereBuildRecord(const RecordValue* values, int32_t count, int32_t* length);

// The fields of a record into a new array (sqlite3_malloc, the caller frees it): the number of fields,
// 0 for an empty or null record (no array); -1 with no array for a malformed record (a header size
// that does not fit, a varint running past the header, a body running past the record) or when
// memory runs out.
int32_t parseRecordFields(const uint8_t* record, int32_t length, RecordField** fields, int32_t* count);

// 0 when both fields have the same serial type, length and bytes; non-zero otherwise. The integer 1
// stored as type 9 differs from 1 stored as type 1.
int fieldEquals(const uint8_t* a, const RecordField& fieldA, const uint8_t* b, const RecordField& fieldB);

// The field absent records stand in with: NULL, no body.
constexpr RecordField kNullRecordField = {0, 0, 0};

struct VaskmereParsedRecord;

// One field of a strictly parsed record (record_parse_strict.h) as a typed value; text and blob
// point into the record. SQLITE_OK, or SQLITE_CORRUPT (value zeroed) for a field number out of
// range, a body outside the record, or the reserved serial types 10 and 11.
int serialValueFromRecordField(const uint8_t* record, uint32_t length, const VaskmereParsedRecord& parsed,
                               int32_t field, RecordValue* value);
