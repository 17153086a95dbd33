#include "btree/index_row_delta.h"

#include <cstring>

#include "btree/sqlite_array.h"
#include "prolly/mutate.h"
#include "prolly/sort_key.h"
#include "record/record_format.h"
#include "record/record_parse_strict.h"

namespace {

// Where table column `column` sits in the table's stored record.
int storagePosition(Table* table, int column) {
  if (HasRowid(table)) return sqlite3TableColumnToStorage(table, static_cast<i16>(column));
  return sqlite3TableColumnToIndex(sqlite3PrimaryKeyIndex(table), column);
}

// The index record of a table row: each index column's field copied from the row's record, the
// rowid (or an integer primary key) as an integer.
int buildIndexRecord(Table* table, Index* index, int64_t intKey, const uint8_t* row, int32_t rowLength,
                     SqliteArray<uint8_t>* out) {
  VaskmereParsedRecord parsed;
  int rc = vaskmereParseRecordStrict(row, rowLength, &parsed);
  if (rc != SQLITE_OK) return rc;
  struct Source {
    uint64_t serialType;
    const uint8_t* content;
    uint64_t length;
  };
  SqliteArray<Source> fields;
  rc = fields.reserve(index->nColumn);
  if (rc != SQLITE_OK) return rc;
  uint8_t integers[8];  // the rowid's content
  uint64_t headerBytes = 0;
  uint64_t contentBytes = 0;
  for (int i = 0; i < index->nColumn; i++) {
    int column = index->aiColumn[i];
    Source field{0, nullptr, 0};
    if (column == XN_EXPR || (column >= 0 && (table->aCol[column].colFlags & COLFLAG_VIRTUAL) != 0)) {
      return SQLITE_ERROR;
    }
    if (column == XN_ROWID || (column >= 0 && column == table->iPKey)) {
      uint32_t type = 0, length = 0;
      record::intSerialType(intKey, &type, &length);
      record::putInteger(integers, intKey, length);
      field = {type, integers, length};
    } else {
      int position = storagePosition(table, column);
      if (position >= 0 && position < parsed.nField) {
        uint64_t type = parsed.aSerialType[position];
        field = {type, row + parsed.aOffset[position], record::contentLength(type)};
      }
    }
    headerBytes += static_cast<uint64_t>(record::varintLength(field.serialType));
    contentBytes += field.length;
    fields.push(field);
  }
  uint64_t header = record::headerSize(headerBytes);
  uint64_t total = header + contentBytes;
  if (total > 0x7fffffff) return SQLITE_TOOBIG;
  rc = out->reserve(static_cast<int32_t>(total));
  if (rc != SQLITE_OK) return rc;
  out->truncate(static_cast<int32_t>(total));
  uint8_t* p = out->begin();
  p += record::putVarint(p, header);
  for (const Source& field : fields) p += record::putVarint(p, field.serialType);
  for (const Source& field : fields) {
    if (field.length > 0) std::memcpy(p, field.content, field.length);
    p += field.length;
  }
  return SQLITE_OK;
}

// The entry of one index record: its sort key, and the record itself when the key cannot give
// it back.
int addIndexEdit(ProllyMutMap* map, const KeyInfo* keyInfo, const SqliteArray<uint8_t>& record, bool insert) {
  unsigned char* key = nullptr;
  int capacity = 0;
  int keyLength = 0;
  int rc = sortKeyFromRecordPrefixCollBuffer(record.begin(), record.size(), 0, keyInfo, &key, &capacity, &keyLength);
  if (rc == SQLITE_OK) {
    if (insert) {
      bool keyGivesRecord = keyInfo->nKeyField == keyInfo->nAllField && !keyInfoHasLossyCollation(keyInfo) &&
                            !sortKeyRecordNeedsPayload(record.begin(), record.size(), 0);
      rc = prollyMutMapInsert(map, key, keyLength, 0, record.begin(), keyGivesRecord ? 0 : record.size());
    } else {
      rc = prollyMutMapDelete(map, key, keyLength, 0);
    }
  }
  sqlite3_free(key);
  return rc;
}

}  // namespace

KeyInfo* vaskmereKeyInfoOfIndex(sqlite3* db, Index* index) {
  int columns = index->nColumn;
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, columns, 0);
  if (keyInfo == nullptr) return nullptr;
  for (int i = 0; i < columns; i++) {
    const char* collation = index->azColl[i];
    keyInfo->aColl[i] = collation == nullptr || collation == sqlite3StrBINARY || sqlite3StrICmp(collation, "BINARY") == 0
                            ? nullptr
                            : sqlite3FindCollSeq(db, ENC(db), collation, 0);
    keyInfo->aSortFlags[i] = index->aSortOrder[i];
  }
  return keyInfo;
}

int vaskmereIndexMutMapRowDelta(Table* table, Index* index, ProllyMutMap* map, const KeyInfo* keyInfo,
                                int64_t intKey, const uint8_t* oldRecord, int32_t oldLength,
                                const uint8_t* newRecord, int32_t newLength) {
  if (map == nullptr) return SQLITE_MISUSE;
  SqliteArray<uint8_t> record;
  if (oldRecord != nullptr && oldLength > 0) {
    int rc = buildIndexRecord(table, index, intKey, oldRecord, oldLength, &record);
    if (rc == SQLITE_OK) rc = addIndexEdit(map, keyInfo, record, false);
    if (rc != SQLITE_OK) return rc;
  }
  if (newRecord != nullptr && newLength > 0) {
    int rc = buildIndexRecord(table, index, intKey, newRecord, newLength, &record);
    if (rc == SQLITE_OK) rc = addIndexEdit(map, keyInfo, record, true);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int vaskmereIndexApplyRowDelta(sqlite3* db, ProllyStore* store, ProllyHash* root, uint8_t flags, Table* table,
                               Index* index, int64_t intKey, const uint8_t* oldRecord, int32_t oldLength,
                               const uint8_t* newRecord, int32_t newLength) {
  if (index == nullptr || root == nullptr || store == nullptr) return SQLITE_MISUSE;
  if ((oldRecord == nullptr || oldLength <= 0) && (newRecord == nullptr || newLength <= 0)) return SQLITE_OK;
  KeyInfo* keyInfo = vaskmereKeyInfoOfIndex(db, index);
  if (keyInfo == nullptr) return SQLITE_NOMEM;
  ProllyMutMap map;
  prollyMutMapInit(&map, 0, 1);
  int rc = vaskmereIndexMutMapRowDelta(table, index, &map, keyInfo, intKey, oldRecord, oldLength, newRecord,
                                       newLength);
  if (rc == SQLITE_OK && map.nEntry > 0) {
    ProllyMutator mutator{};
    mutator.store = &store->chunkStore;
    mutator.cache = &store->cache;
    mutator.root = *root;
    mutator.edits = &map;
    mutator.keyFlags = flags != 0 ? flags : prolly::kTableBlobKey;
    rc = prollyMutateFlush(&mutator);
    if (rc == SQLITE_OK) *root = mutator.newRoot;
  }
  prollyMutMapFree(&map);
  sqlite3KeyInfoUnref(keyInfo);
  return rc;
}
