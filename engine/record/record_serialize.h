// Writing SQLite records from the SQL engine's values: the fallback that turns an unpacked record
// (a probe of an index seek, a bound of a range count) into record bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sqlite3_value;
struct UnpackedRecord;

// Serial type of a value as a record stores it, by its type flags: NULL 0; integer (also an
// integer held for a REAL column) 8, 9 or 1 to 6; REAL 7; text 2n + 13; blob 2n + 12, n counting
// a zero-filled tail; a value without any of these flags 0. *contentLength gets n or the width.
uint64_t btreeSerialType(const struct sqlite3_value* value, uint64_t* contentLength);

// Writes the first (at most 256) values of the unpacked record as a record into the caller's
// buffer (see caller_buffer.h). SQLITE_OK, SQLITE_NOMEM, SQLITE_TOOBIG above 2147483647 bytes.
int serializeUnpackedRecordBuffer(const struct UnpackedRecord* unpacked, unsigned char** buffer, int* capacity,
                                  int* recordLength);

#ifdef __cplusplus
}
#endif
