/*
 * Turns a set of constraint violations into its stored blob and back, and builds and frees the set
 * in memory. For encoding, measure validates the set and computes its exact size while writeRow
 * produces the row bytes; decoding goes through readViolationsHeader, readRows and
 * readViolationRow. These sides must agree field by field, so a change to the row layout touches
 * all of them. cvAppendRow grows a set with deep copies, and the free functions release it and
 * leave zeroed structs behind.
 */
#include "merge/violations_blob.h"

#include <cstring>

#include "encoding/byte_cursor.h"
#include "encoding/little_endian.h"
#include "objects/table_blob_codec.h"
#include "sqlite3.h"

namespace {

constexpr uint64_t kViolationsMaxBlob = 1000000000u;

bool rowIsConsistent(const ViolationRow& row) {
  return row.keyLength >= 0 && row.recordLength >= 0 && (row.keyLength == 0 || row.key != nullptr) &&
         (row.recordLength == 0 || row.record != nullptr);
}

// Adds up the blob size and refuses sets the format cannot hold, leaving the size unset on error.
// One table named "t" with one row that has no key, a 10-byte record and no info gives 6 for the
// header, 2 + 4 + 1 for the table and 21 + 10 for the row: 44 bytes.
int measure(const ViolationTable* tables, int32_t count, uint64_t* size) {
  if (count < 0 || static_cast<uint32_t>(count) > kConflictMaxTables) return SQLITE_TOOBIG;
  uint64_t total = kViolationsHeaderSize;
  for (int32_t t = 0; t < count; t++) {
    const ViolationTable& table = tables[t];
    const size_t nameLength = table.name != nullptr ? std::strlen(table.name) : 0;
    // The name length is stored as a u16, so 65535 bytes is the longest name that fits.
    if (nameLength > 0xffff || table.rowCount < 0) return SQLITE_TOOBIG;
    if (table.rowCount > 0 && table.rows == nullptr) return SQLITE_CORRUPT;
    total += kConflictNameLengthSize + kConflictCountSize + nameLength;
    for (int32_t r = 0; r < table.rowCount; r++) {
      const ViolationRow& row = table.rows[r];
      if (!rowIsConsistent(row)) return SQLITE_CORRUPT;
      const uint64_t infoLength = row.info != nullptr ? std::strlen(row.info) : 0;
      // Limiting each length before adding it keeps the 64-bit total from wrapping and lets every
      // length fit its u32 field.
      if (static_cast<uint64_t>(row.keyLength) > kViolationsMaxBlob ||
          static_cast<uint64_t>(row.recordLength) > kViolationsMaxBlob || infoLength > kViolationsMaxBlob) {
        return SQLITE_TOOBIG;
      }
      total += kViolationRowFixedSize + static_cast<uint64_t>(row.keyLength) +
               static_cast<uint64_t>(row.recordLength) + infoLength;
      if (total > kViolationsMaxBlob) return SQLITE_TOOBIG;
    }
    // Covers tables without rows, whose names and counts grow the total without reaching the check
    // in the row loop.
    if (total > kViolationsMaxBlob) return SQLITE_TOOBIG;
  }
  *size = total;
  return SQLITE_OK;
}

// A length of 0 stores just the length field. Null info and empty info are therefore written
// alike, and both read back as null.
void writeField(ByteWriter& out, const void* bytes, size_t length) {
  out.writeFixed32(static_cast<uint32_t>(length));
  out.writeBytes(bytes, length);
}

// Callers pass a length of at least 1: sqlite3_malloc64 returns null for 0, which would be taken
// for running out of memory.
uint8_t* copyBytes(const uint8_t* bytes, int32_t length) {
  auto* copy = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(length)));
  if (copy != nullptr) std::memcpy(copy, bytes, static_cast<size_t>(length));
  return copy;
}

void writeRow(ByteWriter& out, const ViolationRow& row) {
  out.writeU8(row.type);
  writeField(out, row.key, static_cast<size_t>(row.keyLength));
  out.writeFixed64(static_cast<uint64_t>(row.intKey));
  writeField(out, row.record, static_cast<size_t>(row.recordLength));
  writeField(out, row.info, row.info != nullptr ? std::strlen(row.info) : 0);
}

int readRows(ConflictBlobReader* reader, const char* name, uint16_t nameLength, uint32_t rowCount,
             ViolationTable* table) {
  return readTableRows(reader, name, nameLength, rowCount, table, readViolationRow);
}

}  // namespace

// The type byte is read from a blob without a range check, so the default case answers for values
// outside the known five.
const char* vaskmereViolationTypeText(uint8_t type) {
  switch (type) {
    case kViolationForeignKey:
      return "foreign key";
    case kViolationUniqueIndex:
      return "unique index";
    case kViolationCheck:
      return "check constraint";
    case kViolationNotNull:
      return "not null";
    case kViolationStrictType:
      return "strict type";
    default:
      return "unknown";
  }
}

void freeViolationRow(ViolationRow* row) {
  if (row == nullptr) return;
  sqlite3_free(row->key);
  sqlite3_free(row->record);
  sqlite3_free(row->info);
  *row = ViolationRow{};
}

void freeViolationTable(ViolationTable* table) {
  if (table == nullptr) return;
  for (int32_t i = 0; table->rows != nullptr && i < table->rowCount; i++) freeViolationRow(&table->rows[i]);
  sqlite3_free(table->rows);
  sqlite3_free(table->name);
  *table = ViolationTable{};
}

void freeViolationTables(ViolationTable* tables, int32_t count) {
  for (int32_t i = 0; tables != nullptr && i < count; i++) freeViolationTable(&tables[i]);
  sqlite3_free(tables);
}

int cvAppendRow(ViolationTable** tables, int32_t* count, const char* table, uint8_t type, int64_t intKey,
                const uint8_t* key, int32_t keyLength, const uint8_t* record, int32_t recordLength,
                const char* info) {
  const char* name = table != nullptr ? table : "";
  ViolationTable* entry = nullptr;
  for (int32_t i = 0; i < *count && entry == nullptr; i++) {
    // The comparison is exact, so "T" and "t" get separate entries, whereas clearing by name in
    // the store ignores case.
    if (std::strcmp((*tables)[i].name, name) == 0) entry = &(*tables)[i];
  }
  if (entry == nullptr) {
    // The name is copied before the array grows, so that a failure of either allocation leaves the
    // caller's array and count as they were.
    char* copy = blobCopyText(name, std::strlen(name));
    auto* grown = copy == nullptr ? nullptr
                                  : static_cast<ViolationTable*>(sqlite3_realloc64(
                                        *tables, sizeof(ViolationTable) * (static_cast<uint64_t>(*count) + 1)));
    if (grown == nullptr) {
      sqlite3_free(copy);
      return SQLITE_NOMEM;
    }
    *tables = grown;
    grown[*count] = ViolationTable{copy, 0, nullptr};
    entry = &grown[(*count)++];
  }
  auto* rows = static_cast<ViolationRow*>(
      sqlite3_realloc64(entry->rows, sizeof(ViolationRow) * (static_cast<uint64_t>(entry->rowCount) + 1)));
  if (rows == nullptr) return SQLITE_NOMEM;
  // Kept at once, because the reallocation may have released the old array. The count stays
  // unchanged until the row is complete, so a failure below leaves only an unused slot at the end.
  entry->rows = rows;
  ViolationRow row{type, intKey, nullptr, 0, nullptr, 0, nullptr};
  bool failed = false;
  if (keyLength > 0 && key != nullptr) {
    row.key = copyBytes(key, keyLength);
    failed = row.key == nullptr;
  }
  row.keyLength = keyLength > 0 ? keyLength : 0;
  if (record != nullptr) {
    row.recordLength = recordLength > 0 ? recordLength : 0;
    if (recordLength >= 1) {
      row.record = copyBytes(record, recordLength);
      failed = failed || row.record == nullptr;
    }
  }
  if (info != nullptr) {
    row.info = blobCopyText(info, std::strlen(info));
    failed = failed || row.info == nullptr;
  }
  if (failed) {
    freeViolationRow(&row);
    return SQLITE_NOMEM;
  }
  // The struct copy hands the buffers over to the array, so the local row must not be freed after
  // this.
  rows[entry->rowCount++] = row;
  return SQLITE_OK;
}

// Reads the fields in the order writeRow puts them: type, key, integer key, record, info. Each
// step runs only while the earlier ones succeeded.
int readViolationRow(ConflictBlobReader* reader, ViolationRow* row) {
  *row = ViolationRow{};
  const uint8_t* fixed = nullptr;
  if (!blobReaderTake(reader, 1, &fixed)) return SQLITE_CORRUPT;
  row->type = fixed[0];
  int rc = blobReaderCopyField(reader, &row->key, &row->keyLength);
  if (rc == SQLITE_OK) {
    if (blobReaderTake(reader, sizeof(uint64_t), &fixed)) {
      row->intKey = static_cast<int64_t>(decodeFixed64(fixed));
    } else {
      rc = SQLITE_CORRUPT;
    }
  }
  if (rc == SQLITE_OK) rc = blobReaderCopyField(reader, &row->record, &row->recordLength);
  const uint8_t* info = nullptr;
  uint32_t infoLength = 0;
  if (rc == SQLITE_OK && !blobReaderField(reader, &info, &infoLength)) rc = SQLITE_CORRUPT;
  if (rc == SQLITE_OK && infoLength > 0) {
    row->info = blobCopyText(reinterpret_cast<const char*>(info), infoLength);
    if (row->info == nullptr) rc = SQLITE_NOMEM;
  }
  // Releases whatever was copied before the failure and zeroes the row, so the caller never sees a
  // half-read one.
  if (rc != SQLITE_OK) freeViolationRow(row);
  return rc;
}

bool readViolationsHeader(ConflictBlobReader* reader, uint32_t* tableCount) {
  const uint8_t* head = nullptr;
  if (!blobReaderTake(reader, kViolationsHeaderSize, &head) ||
      std::memcmp(head, kViolationsTag, sizeof kViolationsTag) != 0) {
    // With a wrong tag the bytes were taken successfully, so the reader has to be marked failed
    // here. The version byte is part of the tag, and a blob of another version is refused the same
    // way.
    reader->failed = true;
    return false;
  }
  *tableCount = decodeFixed16(head + sizeof kViolationsTag);
  return true;
}

int encodeViolationsBlob(const ViolationTable* tables, int32_t count, uint8_t** blob, int32_t* length) {
  return encodeTablesBlob(tables, count, kViolationsTag, measure, writeRow, blob, length);
}

int deserializeAllViolations(const uint8_t* blob, int32_t length, ViolationTable** tables, int32_t* count) {
  return decodeTablesBlob(blob, length, kViolationsHeaderSize, readViolationsHeader, readRows, freeViolationTables,
                          tables, count);
}
