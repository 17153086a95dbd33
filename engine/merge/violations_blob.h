// The constraint violations a merge, cherry-pick, revert, rebase step or verification found, in
// memory and as the stored blob the session points at.
//
// ViolationsBlob, one chunk named by the session's constraint-violations hash (all integers
// little-endian; the blob ends exactly after its last row; at most 1,000,000,000 bytes):
//   0   3  tag "VKV"
//   3   1  version 0x01
//   4   2  u16 number of tables
//   per table: u16 name length, the name's bytes (no terminator), u32 row count (below 2^31),
//   then per row: u8 type, u32 key length and key bytes, i64 integer key, u32 record length and
//   record bytes, u32 info length (0 = no info) and info bytes (no terminator).
// A set without any violation is never stored: the session's hash is then all zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objects/conflicts_blob.h"

// Violation types, with the texts the violation tables show for them.
constexpr uint8_t kViolationForeignKey = 1;
constexpr uint8_t kViolationUniqueIndex = 2;
constexpr uint8_t kViolationCheck = 3;
constexpr uint8_t kViolationNotNull = 4;
constexpr uint8_t kViolationStrictType = 5;
// "foreign key", "unique index", "check constraint", "not null", "strict type"; "unknown" else.
const char* vaskmereViolationTypeText(uint8_t type);

// One violating row. Every buffer is owned (sqlite3_malloc).
struct ViolationRow {
  uint8_t type;
  int64_t intKey;  // the rowid; 0 for a table without rowid
  uint8_t* key;    // the key as the table's tree stores it
  int32_t keyLength;
  uint8_t* record;  // the stored value when the violation was found
  int32_t recordLength;
  char* info;  // JSON text, zero-terminated, or null
};

// The violations of one table, in the order they were appended.
struct ViolationTable {
  char* name;
  int32_t rowCount;
  ViolationRow* rows;
};

constexpr uint8_t kViolationsTag[] = {'V', 'K', 'V', 0x01};
constexpr size_t kViolationsHeaderSize = 6;
constexpr size_t kViolationRowFixedSize = 21;  // type, three u32 lengths, the i64 key

// Frees the row's buffers and zeroes it; null is ignored.
void freeViolationRow(ViolationRow* row);
// Frees the rows, their array and the name, and zeroes the table; null is ignored.
void freeViolationTable(ViolationTable* table);
// freeViolationTable on each entry, then the array.
void freeViolationTables(ViolationTable* tables, int32_t count);

// Appends a copy of the violation to the set: under the table entry named exactly so, created at
// the end when there is none. SQLITE_OK or SQLITE_NOMEM (nothing appended).
int cvAppendRow(ViolationTable** tables, int32_t* count, const char* table, uint8_t type, int64_t intKey,
                const uint8_t* key, int32_t keyLength, const uint8_t* record, int32_t recordLength, const char* info);

// Reads one row, copying each non-empty field (the info zero-terminated). SQLITE_CORRUPT for a
// length with bit 31 set or past the end (the reader is then failed); SQLITE_NOMEM.
int readViolationRow(ConflictBlobReader* reader, ViolationRow* row);
// Checks the six header bytes and gives the table count. False for a short blob or a wrong tag.
bool readViolationsHeader(ConflictBlobReader* reader, uint32_t* tableCount);

// The blob of the set: a new buffer and its length. SQLITE_TOOBIG for more than 65535 tables, a name
// above 65535 bytes, a negative row count or a blob above the limit; SQLITE_CORRUPT for
// inconsistent rows; SQLITE_NOMEM.
int encodeViolationsBlob(const ViolationTable* tables, int32_t count, uint8_t** blob, int32_t* length);
// Parses a whole blob into a new array (free with freeViolationTables). SQLITE_CORRUPT for anything
// malformed, truncated or trailing; SQLITE_NOMEM; nothing is handed out on failure.
int deserializeAllViolations(const uint8_t* blob, int32_t length, ViolationTable** tables, int32_t* count);
