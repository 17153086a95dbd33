// Strict parsing of stored records: every byte of the record must belong to its header or to
// exactly one field, so a record that parses here can be read field by field without further
// bounds checks.
#pragma once

#include <stdint.h>

#define VASKMERE_PARSED_RECORD_MAX_FIELDS 2000

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VaskmereParsedRecord {
  int32_t nField;
  uint32_t aSerialType[VASKMERE_PARSED_RECORD_MAX_FIELDS];
  uint32_t aOffset[VASKMERE_PARSED_RECORD_MAX_FIELDS];  // of each field's content, from the record's start
} VaskmereParsedRecord;

// SQLITE_OK, or SQLITE_CORRUPT with nField 0 for: a null or empty record; a header-size varint
// that runs past the record, or a header size larger than the record or smaller than its own
// varint; a serial-type varint that runs past the header; serial type 10, 11 or one above
// 0x7FFFFFFF; more than VASKMERE_PARSED_RECORD_MAX_FIELDS fields; a field whose content runs past
// the record; contents that end before the record does. A header holding only its own size is a
// record of zero fields. Slots at and beyond nField hold nothing meaningful.
int vaskmereParseRecordStrict(const void* record, int length, VaskmereParsedRecord* parsed);

// The same verdict without the fields: SQLITE_OK exactly when vaskmereParseRecordStrict accepts
// the record, else SQLITE_CORRUPT. A header of one-byte varints, the usual record, is checked in
// one pass over its bytes; what a diff compares is mostly records it only has to check.
int vaskmereCheckRecordStrict(const void* record, int length);

#ifdef __cplusplus
}
#endif
