// The frame both stored merge blobs (conflicts and constraint violations) share: a 4-byte tag, a
// u16 table count, then per table a u16 name length, the name's bytes, a u32 row count and the
// rows. Each format brings its own row reader and writer and its own size check.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "encoding/byte_cursor.h"
#include "encoding/little_endian.h"
#include "objects/conflicts_blob.h"
#include "sqlite3.h"

// The blob of the tables in a new buffer: `measure(tables, count, &size)` gives its size or the
// code that refuses them, `writeRow(out, row)` writes one row. SQLITE_CORRUPT when the writes do
// not fill the measured size exactly; SQLITE_NOMEM.
template <typename Table, typename Measure, typename WriteRow>
int encodeTablesBlob(const Table* tables, int32_t count, const uint8_t (&tag)[4], Measure measure, WriteRow writeRow,
                     uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  uint64_t size = 0;
  const int rc = measure(tables, count, &size);
  if (rc != SQLITE_OK) return rc;
  auto* buffer = static_cast<uint8_t*>(sqlite3_malloc64(size));
  if (buffer == nullptr) return SQLITE_NOMEM;
  ByteWriter out(buffer, size);
  out.writeBytes(tag, sizeof tag);
  uint8_t u16[2];
  encodeFixed16(u16, static_cast<uint16_t>(count));
  out.writeBytes(u16, sizeof u16);
  for (int32_t t = 0; t < count; t++) {
    const Table& table = tables[t];
    const size_t nameLength = table.name != nullptr ? std::strlen(table.name) : 0;
    encodeFixed16(u16, static_cast<uint16_t>(nameLength));
    out.writeBytes(u16, sizeof u16);
    out.writeBytes(table.name, nameLength);
    out.writeFixed32(static_cast<uint32_t>(table.rowCount));
    for (int32_t r = 0; r < table.rowCount; r++) writeRow(out, table.rows[r]);
  }
  if (out.remaining() != 0) {
    sqlite3_free(buffer);
    return SQLITE_CORRUPT;
  }
  *blob = buffer;
  *length = static_cast<int32_t>(size);
  return SQLITE_OK;
}

// Reads a table entry's rows into the zeroed table through `readRow(reader, &row)`, copying the
// name; the rows read before a failure stay in the table for the caller to free.
template <typename Table, typename ReadRow>
int readTableRows(ConflictBlobReader* reader, const char* name, uint16_t nameLength, uint32_t rowCount, Table* table,
                  ReadRow readRow) {
  using Row = std::remove_pointer_t<decltype(table->rows)>;
  table->name = blobCopyText(name, nameLength);
  table->rows = static_cast<Row*>(sqlite3_malloc64(sizeof(Row) * (rowCount == 0 ? 1 : rowCount)));
  if (table->name == nullptr || table->rows == nullptr) return SQLITE_NOMEM;
  for (uint32_t r = 0; r < rowCount; r++) {
    const int rc = readRow(reader, &table->rows[r]);
    if (rc != SQLITE_OK) return rc;
    table->rowCount++;
  }
  return SQLITE_OK;
}

// Reads the heads of `tableCount` table entries in turn and hands each (a view of the name, its
// length, the row count) to `visit(name, nameLength, rows)`, which reads or skips the rows; stops
// at the first code other than SQLITE_OK. SQLITE_CORRUPT for an unreadable head.
template <typename Visit>
int forEachTableEntry(ConflictBlobReader* reader, uint32_t tableCount, Visit visit) {
  int rc = SQLITE_OK;
  for (uint32_t t = 0; rc == SQLITE_OK && t < tableCount; t++) {
    const char* name = nullptr;
    uint16_t nameLength = 0;
    uint32_t rows = 0;
    if (!readConflictTableHead(reader, &name, &nameLength, &rows)) return SQLITE_CORRUPT;
    rc = visit(name, nameLength, rows);
  }
  return rc;
}

// Parses a whole blob into a new array (free with `freeTables`): `readHeader` checks the header of
// `headerSize` bytes and gives the table count, `readRows` reads one entry's rows as
// readTableRows does. SQLITE_CORRUPT for anything malformed, truncated or trailing; SQLITE_NOMEM;
// nothing is handed out on failure.
template <typename Table, typename ReadRows>
int decodeTablesBlob(const uint8_t* blob, int32_t length, size_t headerSize,
                     bool (*readHeader)(ConflictBlobReader*, uint32_t*), ReadRows readRows,
                     void (*freeTables)(Table*, int32_t), Table** tables, int32_t* count) {
  *tables = nullptr;
  *count = 0;
  if (blob == nullptr || length < static_cast<int32_t>(headerSize)) return SQLITE_CORRUPT;
  ConflictBlobReader reader{blob, blob + length, false};
  uint32_t tableCount = 0;
  if (!readHeader(&reader, &tableCount)) return SQLITE_CORRUPT;
  auto* array =
      static_cast<Table*>(sqlite3_malloc64(tableCount == 0 ? 1 : sizeof(Table) * static_cast<uint64_t>(tableCount)));
  if (array == nullptr) return SQLITE_NOMEM;
  int32_t read = 0;
  int rc = forEachTableEntry(&reader, tableCount, [&](const char* name, uint16_t nameLength, uint32_t rows) {
    array[read] = Table{};
    return readRows(&reader, name, nameLength, rows, &array[read++]);
  });
  if (rc == SQLITE_OK && reader.at != reader.end) rc = SQLITE_CORRUPT;
  if (rc != SQLITE_OK) {
    freeTables(array, read);
    return rc;
  }
  *tables = array;
  *count = read;
  return SQLITE_OK;
}
