// The conflicts a merge could not settle, in memory and as the stored blob the session points at.
//
// ConflictsBlob, one chunk named by the session's conflicts catalog hash (all integers
// little-endian; the blob ends exactly after its last row; at most 1,000,000,000 bytes):
//   0   3  tag "VKC"
//   3   1  version 0x01
//   4   2  u16 number of tables
//   per table: u16 name length, the name's bytes (no terminator), u32 row count (below 2^31),
//   then per row: u32 key length, key bytes, i64 integer key, and the base, ours and theirs
//   records, each a u32 length (0 = absent on that side, below 2^31) and its bytes.
// A table entry with no rows stands for a table in schema conflict. Schema-conflict object names
// live only in memory during a merge and are not stored.
#pragma once

#include <cstddef>
#include <cstdint>

// One row the row merge could not settle. Every buffer is owned (sqlite3_malloc); a side without the
// row has no buffer and length 0.
struct ConflictRow {
  int64_t intKey;
  uint8_t* key;
  int32_t keyLength;
  uint8_t* base;
  int32_t baseLength;
  uint8_t* ours;
  int32_t oursLength;
  uint8_t* theirs;
  int32_t theirsLength;
};

// The conflicts of one table; no rows marks a table in schema conflict.
struct ConflictTable {
  char* name;
  int32_t rowCount;
  ConflictRow* rows;
  char** objects;  // schema objects in conflict, during a merge only
  int32_t objectCount;
};

constexpr uint8_t kConflictsTag[] = {'V', 'K', 'C', 0x01};
constexpr size_t kConflictsHeaderSize = 6;  // tag, version, u16 table count
constexpr size_t kConflictNameLengthSize = 2;
constexpr size_t kConflictCountSize = 4;
constexpr size_t kConflictRowFixedSize = 24;  // four u32 lengths and the i64 key
constexpr uint32_t kConflictMaxLength = 0x7fffffffu;
constexpr uint32_t kConflictMaxTables = 0xffffu;
constexpr uint64_t kConflictsMaxBlob = 1000000000u;

// Frees the row's buffers (not the row); null is ignored.
void vaskmereConflictRowFree(ConflictRow* row);
// Frees every row's buffers, then the array.
void freeConflictRows(ConflictRow* rows, int32_t count);
// Frees the table's name, rows, object names and arrays, and zeroes it; null is ignored.
void freeConflictTable(ConflictTable* table);
// freeConflictTable on each entry, then the array.
void freeConflictTables(ConflictTable* tables, int32_t count);

// Appends an entry taking the rows (also on failure, when they are freed) and copying the name.
// SQLITE_OK or SQLITE_NOMEM.
int appendConflictTable(ConflictTable** tables, int32_t* count, const char* name, int32_t rowCount, ConflictRow* rows);
// Records the object of that table as in schema conflict: the entry is found by name (ASCII case
// ignored) or appended (then *added is 1); the object name is added unless the entry holds it.
// SQLITE_OK or SQLITE_NOMEM.
int appendSchemaConflict(ConflictTable** tables, int32_t* count, const char* tableName, const char* objectName,
                         int* added);
// Whether any entry lists the object (ASCII case ignored).
bool hasSchemaConflictObject(const ConflictTable* tables, int32_t count, const char* objectName);

// A reader over a blob's bytes whose failures stick: once one read fails, every later one does.
struct ConflictBlobReader {
  const uint8_t* at;
  const uint8_t* end;
  bool failed;
};

// The length-prefixed reads both stored formats of a merge (conflicts and constraint violations)
// are made of. A view of the next n bytes; false (reader failed) when fewer are left.
bool blobReaderTake(ConflictBlobReader* reader, size_t n, const uint8_t** view);
// A u32 length (bit 31 clear, no longer than the bytes left) and a view of its bytes.
bool blobReaderField(ConflictBlobReader* reader, const uint8_t** bytes, uint32_t* length);
// The same copied into a new buffer; a length of 0 leaves *out null. SQLITE_CORRUPT, SQLITE_NOMEM.
int blobReaderCopyField(ConflictBlobReader* reader, uint8_t** out, int32_t* outLength);
// A zero-terminated sqlite3_malloc copy of the bytes, or null.
char* blobCopyText(const char* text, size_t length);

// Reads one row, copying each non-empty field. SQLITE_CORRUPT for a length with bit 31 set or
// past the end (the reader is then failed); SQLITE_NOMEM.
int readConflictRow(ConflictBlobReader* reader, ConflictRow* row);
// Reads a table entry's rows into the zeroed table, copying the name; the rows read before a
// failure stay in the table for the caller to free.
int readConflictTableRows(ConflictBlobReader* reader, const char* name, uint16_t nameLength, uint32_t rowCount,
                          ConflictTable* table);
// Steps over one row with the same tests.
int skipConflictRow(ConflictBlobReader* reader);
// Reads a table entry's name (a view into the blob) and row count (below 2^31 and no larger than the
// bytes left). False, with the reader failed, when it cannot.
bool readConflictTableHead(ConflictBlobReader* reader, const char** name, uint16_t* nameLength, uint32_t* rowCount);
// Checks the six header bytes and gives the table count. False for a short blob or a wrong tag.
bool readConflictsHeader(ConflictBlobReader* reader, uint32_t* tableCount);

// The blob of the tables: a new buffer (sqlite3_malloc) and its length. SQLITE_TOOBIG for more than
// 65535 tables, a name above 65535 bytes, a negative row count or a blob above the limit;
// SQLITE_CORRUPT for rows that are inconsistent (a table with rows but no array, a negative length,
// a length without a buffer); SQLITE_NOMEM.
int encodeConflictsBlob(const ConflictTable* tables, int32_t count, uint8_t** blob, int32_t* length);
// Parses a whole blob into a new array (free with freeConflictTables). SQLITE_CORRUPT for anything
// malformed, truncated or trailing; SQLITE_NOMEM; nothing is handed out on failure.
int deserializeAllConflicts(const uint8_t* blob, int32_t length, ConflictTable** tables, int32_t* count);
