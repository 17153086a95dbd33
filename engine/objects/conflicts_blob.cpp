/*
 * Encodes the conflicts of a merge into one blob, reads them back, and builds and frees the table
 * lists they live in. Reading moves a ConflictBlobReader forward through the header, then each
 * table's head and its rows; once a read fails, the reader stays failed. Encoding first measures
 * and checks the tables, then writes them, so the two must count the same bytes. The size covers
 * names and rows but not a table's schema objects. Tables own their names, rows and objects, all
 * from SQLite's allocator.
 */
#include "objects/conflicts_blob.h"

#include <cstring>

#include "encoding/byte_cursor.h"
#include "encoding/little_endian.h"
#include "objects/table_blob_codec.h"
#include "sqlite3.h"

// The text need not end in NUL. Even an empty text gets a one-byte buffer, so null always means
// out of memory.
char* blobCopyText(const char* text, size_t length) {
  auto* copy = static_cast<char*>(sqlite3_malloc64(length + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

bool blobReaderTake(ConflictBlobReader* reader, size_t n, const uint8_t** view) {
  // The request is compared with the bytes left, not added to the position, so a huge length
  // cannot push the pointer past the end. The view handed out points into the blob and lives no
  // longer than it.
  if (reader->failed || n > static_cast<size_t>(reader->end - reader->at)) {
    reader->failed = true;
    return false;
  }
  *view = reader->at;
  reader->at += n;
  return true;
}

bool blobReaderField(ConflictBlobReader* reader, const uint8_t** bytes, uint32_t* length) {
  const uint8_t* field = nullptr;
  if (!blobReaderTake(reader, kConflictCountSize, &field)) return false;
  *length = decodeFixed32(field);
  // A length above the cap fails the reader even when the blob has that many bytes left.
  if (*length > kConflictMaxLength) {
    reader->failed = true;
    return false;
  }
  return blobReaderTake(reader, *length, bytes);
}

int blobReaderCopyField(ConflictBlobReader* reader, uint8_t** out, int32_t* outLength) {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!blobReaderField(reader, &bytes, &length)) return SQLITE_CORRUPT;
  // The outputs are left untouched for an empty field, so the caller must have zeroed them. An
  // absent value and an empty one both come back as null with length 0.
  if (length == 0) return SQLITE_OK;
  *out = static_cast<uint8_t*>(sqlite3_malloc64(length));
  if (*out == nullptr) return SQLITE_NOMEM;
  std::memcpy(*out, bytes, length);
  *outLength = static_cast<int32_t>(length);
  return SQLITE_OK;
}

namespace {

constexpr int32_t kMaxObjectCount = 0x7fffffff;

// Refuses negative lengths and lengths without bytes. measure needs this before it adds the
// lengths as unsigned numbers, where -1 would turn into a huge value.
bool rowIsConsistent(const ConflictRow& row) {
  const struct {
    const uint8_t* bytes;
    int32_t length;
  } fields[] = {{row.key, row.keyLength}, {row.base, row.baseLength}, {row.ours, row.oursLength},
                {row.theirs, row.theirsLength}};
  for (const auto& field : fields) {
    if (field.length < 0 || (field.length > 0 && field.bytes == nullptr)) return false;
  }
  return true;
}

// The blob's size, or the code that refuses the tables.
int measure(const ConflictTable* tables, int32_t count, uint64_t* size) {
  if (count < 0 || static_cast<uint32_t>(count) > kConflictMaxTables) return SQLITE_TOOBIG;
  uint64_t total = kConflictsHeaderSize;
  for (int32_t t = 0; t < count; t++) {
    const ConflictTable& table = tables[t];
    const size_t nameLength = table.name != nullptr ? std::strlen(table.name) : 0;
    if (nameLength > 0xffff || table.rowCount < 0) return SQLITE_TOOBIG;
    if (table.rowCount > 0 && table.rows == nullptr) return SQLITE_CORRUPT;
    total += kConflictNameLengthSize + kConflictCountSize + nameLength;
    for (int32_t r = 0; r < table.rowCount; r++) {
      const ConflictRow& row = table.rows[r];
      if (!rowIsConsistent(row)) return SQLITE_CORRUPT;
      total += kConflictRowFixedSize + static_cast<uint64_t>(row.keyLength) + static_cast<uint64_t>(row.baseLength) +
               static_cast<uint64_t>(row.oursLength) + static_cast<uint64_t>(row.theirsLength);
      // Tested after every row, so the 64-bit total is stopped long before it could wrap.
      if (total > kConflictsMaxBlob) return SQLITE_TOOBIG;
    }
    // Needed as well for tables without rows, which never reach the test in the loop.
    if (total > kConflictsMaxBlob) return SQLITE_TOOBIG;
  }
  *size = total;
  return SQLITE_OK;
}

void writeField(ByteWriter& out, const uint8_t* bytes, int32_t length) {
  out.writeFixed32(static_cast<uint32_t>(length));
  out.writeBytes(bytes, static_cast<size_t>(length));
}

// The order must match readConflictRow and skipConflictRow. Four u32 lengths and the 8-byte
// integer make 24 fixed bytes, so a row with a 3-byte key, no base, 10 bytes of ours and 12 of
// theirs takes 24 + 25 = 49.
void writeRow(ByteWriter& out, const ConflictRow& row) {
  writeField(out, row.key, row.keyLength);
  out.writeFixed64(static_cast<uint64_t>(row.intKey));
  writeField(out, row.base, row.baseLength);
  writeField(out, row.ours, row.oursLength);
  writeField(out, row.theirs, row.theirsLength);
}

}  // namespace

void vaskmereConflictRowFree(ConflictRow* row) {
  if (row == nullptr) return;
  sqlite3_free(row->key);
  sqlite3_free(row->base);
  sqlite3_free(row->ours);
  sqlite3_free(row->theirs);
  *row = ConflictRow{};
}

void freeConflictRows(ConflictRow* rows, int32_t count) {
  for (int32_t i = 0; rows != nullptr && i < count; i++) vaskmereConflictRowFree(&rows[i]);
  sqlite3_free(rows);
}

void freeConflictTable(ConflictTable* table) {
  if (table == nullptr) return;
  sqlite3_free(table->name);
  freeConflictRows(table->rows, table->rowCount);
  for (int32_t i = 0; table->objects != nullptr && i < table->objectCount; i++) sqlite3_free(table->objects[i]);
  sqlite3_free(table->objects);
  *table = ConflictTable{};
}

void freeConflictTables(ConflictTable* tables, int32_t count) {
  for (int32_t i = 0; tables != nullptr && i < count; i++) freeConflictTable(&tables[i]);
  sqlite3_free(tables);
}

// Takes over the rows whatever the outcome: on success the new table holds them, on failure they
// are freed here, so the caller must not free them. The name is copied.
int appendConflictTable(ConflictTable** tables, int32_t* count, const char* name, int32_t rowCount, ConflictRow* rows) {
  const char* text = name != nullptr ? name : "";
  char* copy = blobCopyText(text, std::strlen(text));
  auto* grown = copy == nullptr ? nullptr
                                : static_cast<ConflictTable*>(sqlite3_realloc64(
                                      *tables, sizeof(ConflictTable) * (static_cast<uint64_t>(*count) + 1)));
  // Covers a failed copy and a failed growth. In both cases the old array and its count are
  // unchanged and still belong to the caller.
  if (grown == nullptr) {
    sqlite3_free(copy);
    freeConflictRows(rows, rowCount);
    return SQLITE_NOMEM;
  }
  *tables = grown;
  grown[*count] = ConflictTable{copy, rowCount, rows, nullptr, 0};
  ++*count;
  return SQLITE_OK;
}

// Records an object under its table, ignoring ASCII case in both names, and makes a table entry
// without rows when there is none. *added tells only whether that entry was made; a new object in
// an existing table leaves it 0, and an object already listed changes nothing. If memory runs out
// after the entry was made, the entry stays and *added is 1.
int appendSchemaConflict(ConflictTable** tables, int32_t* count, const char* tableName, const char* objectName,
                         int* added) {
  *added = 0;
  const char* table = tableName != nullptr ? tableName : "";
  const char* object = objectName != nullptr ? objectName : "";
  ConflictTable* entry = nullptr;
  for (int32_t i = 0; i < *count && entry == nullptr; i++) {
    if (sqlite3_stricmp((*tables)[i].name, table) == 0) entry = &(*tables)[i];
  }
  if (entry == nullptr) {
    const int rc = appendConflictTable(tables, count, table, 0, nullptr);
    if (rc != SQLITE_OK) return rc;
    // Looked up only after the append, since growing the array may have moved it.
    entry = &(*tables)[*count - 1];
    *added = 1;
  }
  for (int32_t i = 0; i < entry->objectCount; i++) {
    if (sqlite3_stricmp(entry->objects[i], object) == 0) return SQLITE_OK;
  }
  char* copy = blobCopyText(object, std::strlen(object));
  if (copy == nullptr) return SQLITE_NOMEM;
  int32_t capacity = entry->objectCount;  // grown by one, as few objects conflict
  auto* grown = static_cast<char**>(
      sqlite3_realloc64(entry->objects, sizeof(char*) * (static_cast<uint64_t>(capacity) + 1)));
  if (grown == nullptr || entry->objectCount == kMaxObjectCount) {
    sqlite3_free(copy);
    // A successful reallocation has already released the old block, so the new one must be kept
    // even though the call fails.
    if (grown != nullptr) entry->objects = grown;
    return SQLITE_NOMEM;
  }
  entry->objects = grown;
  grown[entry->objectCount++] = copy;
  return SQLITE_OK;
}

bool hasSchemaConflictObject(const ConflictTable* tables, int32_t count, const char* objectName) {
  if (objectName == nullptr) return false;
  for (int32_t t = 0; t < count; t++) {
    for (int32_t i = 0; i < tables[t].objectCount; i++) {
      if (sqlite3_stricmp(tables[t].objects[i], objectName) == 0) return true;
    }
  }
  return false;
}

bool readConflictsHeader(ConflictBlobReader* reader, uint32_t* tableCount) {
  const uint8_t* head = nullptr;
  if (!blobReaderTake(reader, kConflictsHeaderSize, &head) || std::memcmp(head, kConflictsTag, sizeof kConflictsTag) != 0) {
    // A wrong tag also marks the reader as failed, so later reads from it fail too.
    reader->failed = true;
    return false;
  }
  *tableCount = decodeFixed16(head + sizeof kConflictsTag);
  return true;
}

bool readConflictTableHead(ConflictBlobReader* reader, const char** name, uint16_t* nameLength, uint32_t* rowCount) {
  const uint8_t* field = nullptr;
  const uint8_t* nameBytes = nullptr;
  if (!blobReaderTake(reader, kConflictNameLengthSize, &field)) return false;
  *nameLength = decodeFixed16(field);
  if (!blobReaderTake(reader, *nameLength, &nameBytes) || !blobReaderTake(reader, kConflictCountSize, &field)) return false;
  *name = reinterpret_cast<const char*>(nameBytes);
  *rowCount = decodeFixed32(field);
  // A row takes more than one byte, so a count above the bytes left cannot be true. With 100 bytes
  // left, a count of 4000000 is refused here, before any row is read.
  if (*rowCount > kConflictMaxLength || *rowCount > static_cast<size_t>(reader->end - reader->at)) {
    reader->failed = true;
    return false;
  }
  return true;
}

int readConflictRow(ConflictBlobReader* reader, ConflictRow* row) {
  *row = ConflictRow{};
  int rc = blobReaderCopyField(reader, &row->key, &row->keyLength);
  const uint8_t* integer = nullptr;
  if (rc == SQLITE_OK) {
    if (blobReaderTake(reader, sizeof(uint64_t), &integer)) {
      row->intKey = static_cast<int64_t>(decodeFixed64(integer));
    } else {
      rc = SQLITE_CORRUPT;
    }
  }
  if (rc == SQLITE_OK) rc = blobReaderCopyField(reader, &row->base, &row->baseLength);
  if (rc == SQLITE_OK) rc = blobReaderCopyField(reader, &row->ours, &row->oursLength);
  if (rc == SQLITE_OK) rc = blobReaderCopyField(reader, &row->theirs, &row->theirsLength);
  // Frees the fields copied before the one that failed, leaving the caller an empty row.
  if (rc != SQLITE_OK) vaskmereConflictRowFree(row);
  return rc;
}

int readConflictTableRows(ConflictBlobReader* reader, const char* name, uint16_t nameLength, uint32_t rowCount,
                          ConflictTable* table) {
  return readTableRows(reader, name, nameLength, rowCount, table, readConflictRow);
}

// Moves past one row with the same checks as readConflictRow but without allocating. Both must
// change together, or the reader ends up in the middle of a row.
int skipConflictRow(ConflictBlobReader* reader) {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!blobReaderField(reader, &bytes, &length) || !blobReaderTake(reader, sizeof(uint64_t), &bytes)) return SQLITE_CORRUPT;
  // The base, ours and theirs values.
  for (int i = 0; i < 3; i++) {
    if (!blobReaderField(reader, &bytes, &length)) return SQLITE_CORRUPT;
  }
  return SQLITE_OK;
}

int encodeConflictsBlob(const ConflictTable* tables, int32_t count, uint8_t** blob, int32_t* length) {
  // measure and writeRow are used as a pair: the first fixes the size, the second has to write
  // just the bytes counted for each row.
  return encodeTablesBlob(tables, count, kConflictsTag, measure, writeRow, blob, length);
}

int deserializeAllConflicts(const uint8_t* blob, int32_t length, ConflictTable** tables, int32_t* count) {
  return decodeTablesBlob(blob, length, kConflictsHeaderSize, readConflictsHeader, readConflictTableRows,
                          freeConflictTables, tables, count);
}
