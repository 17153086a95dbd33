/*
 * Turns the old and new stored records of one table row into edits of an index's tree. A builder
 * is initialised once per index; for each row it parses the record, evaluates the computed terms
 * if there are any, assembles the index record and derives the sort key from it. The row delta
 * compares the old and new entries and puts a delete, an insert or both into an edit map. The
 * apply function does all of this for a single row and flushes the map into a new root.
 */
#include "btree/index_row_delta.h"

#include <cstring>
#include <new>

#include "btree/sqlite_array.h"
#include "prolly/mutate.h"
#include "prolly/sort_key.h"
#include "record/record_format.h"
#include "record/record_parse_strict.h"

namespace {

// The largest int32_t, because the record's size is later held in that type.
constexpr uint64_t kMaxRecordBytes = 0x7fffffff;

// Where table column `column` sits in the table's stored record.
int storagePosition(Table* table, int column) {
  // A rowid table's record follows storage order, which can differ from declared order when there
  // are virtual columns. A table without rowid stores its record in the order of its primary-key
  // index.
  if (HasRowid(table)) return sqlite3TableColumnToStorage(table, static_cast<i16>(column));
  return sqlite3TableColumnToIndex(sqlite3PrimaryKeyIndex(table), column);
}

// One field of the index record: its serial type and body.
struct Source {
  // Owns nothing: content points into the row, the scratch buffer or a term's value, and all of
  // these must stay in place until the record has been assembled.
  uint64_t serialType;
  const uint8_t* content;
  uint64_t length;
};

// A computed value as a field; reals and integers are written into `scratch` (8 bytes).
Source fieldOfValue(sqlite3_value* value, uint8_t* scratch) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: {
      uint32_t type = 0, length = 0;
      record::intSerialType(sqlite3_value_int64(value), &type, &length);
      record::putInteger(scratch, sqlite3_value_int64(value), length);
      return {type, scratch, length};
    }
    case SQLITE_FLOAT: {
      // The double's bits are copied as they are and written big-endian, the form a record uses
      // for reals.
      const double real = sqlite3_value_double(value);
      uint64_t bits = 0;
      std::memcpy(&bits, &real, sizeof bits);
      encodeBigEndian64(scratch, bits);
      return {record::kSerialReal, scratch, 8};
    }
    case SQLITE_TEXT: {
      // The text is fetched before its length, since fetching may convert the value to UTF-8 and
      // change the byte count.
      const auto* text = sqlite3_value_text(value);
      const auto length = static_cast<uint64_t>(sqlite3_value_bytes(value));
      // The serial type carries the length too: SQLite's text types start at 13 and go up in twos,
      // so a 3-byte string gets 13 + 2*3 = 19.
      return {record::kSerialFirstText + 2 * length, text, length};
    }
    case SQLITE_BLOB: {
      const auto length = static_cast<uint64_t>(sqlite3_value_bytes(value));
      return {record::kSerialFirstBlob + 2 * length, static_cast<const uint8_t*>(sqlite3_value_blob(value)), length};
    }
    default:
      return {record::kSerialNull, nullptr, 0};
  }
}

// The index record of a table row: plain columns copied from the row, the rowid (or an INTEGER
// PRIMARY KEY) as an integer, computed columns from the index's terms. A column the row is too
// short to hold gives NULL.
int buildIndexRecord(VaskmereIndexEntryBuilder* builder, const uint8_t* row, const VaskmereParsedRecord& parsed,
                     int64_t intKey, SqliteArray<uint8_t>* out) {
  Table* table = builder->table;
  Index* index = builder->index;
  SqliteArray<Source> fields;
  int rc = fields.reserve(index->nColumn);
  if (rc != SQLITE_OK) return rc;
  // Reserved in full before the loop because the fields keep pointers into it, and a buffer that
  // moved would leave them dangling. Column 2, for instance, uses bytes 16 to 23.
  SqliteArray<uint8_t> scratch;  // 8 bytes per column for integers and reals
  rc = scratch.reserve(8 * index->nColumn);
  if (rc != SQLITE_OK) return rc;
  uint64_t typeBytes = 0;
  uint64_t contentBytes = 0;
  for (int i = 0; i < index->nColumn; i++) {
    const int column = index->aiColumn[i];
    uint8_t* slot = scratch.begin() + 8 * i;
    Source field{record::kSerialNull, nullptr, 0};
    // Computed terms come first: an expression has no column number to look up, and a virtual
    // column has no value in the stored row.
    if (builder->terms != nullptr && builder->terms->value(i) != nullptr) {
      field = fieldOfValue(builder->terms->value(i), slot);
    } else if (column == XN_EXPR || (column >= 0 && (table->aCol[column].colFlags & COLFLAG_VIRTUAL) != 0)) {
      return SQLITE_ERROR;  // a term that was not evaluated
    } else if (column == XN_ROWID || (column >= 0 && column == table->iPKey)) {
      uint32_t type = 0, length = 0;
      record::intSerialType(intKey, &type, &length);
      record::putInteger(slot, intKey, length);
      field = {type, slot, length};
    } else {
      const int position = storagePosition(table, column);
      if (position >= 0 && position < parsed.nField) {
        const uint64_t type = parsed.aSerialType[position];
        field = {type, row + parsed.aOffset[position], record::contentLength(type)};
      }
    }
    // Sizes are summed while the fields are collected, so the output can be allocated once and
    // filled front to back.
    typeBytes += static_cast<uint64_t>(record::varintLength(field.serialType));
    contentBytes += field.length;
    fields.push(field);
  }
  // The header length counts its own varint. For the values 5, 'abc' and rowid 7 the types take 3
  // bytes, the header 4 and the contents 1 + 3 + 1 = 5, so the record has 9 bytes.
  const uint64_t header = record::headerSize(typeBytes);
  const uint64_t total = header + contentBytes;
  // Must come before the casts to int32_t below, which would cut off a larger total.
  if (total > kMaxRecordBytes) return SQLITE_TOOBIG;
  rc = out->reserve(static_cast<int32_t>(total));
  if (rc != SQLITE_OK) return rc;
  out->truncate(static_cast<int32_t>(total));
  uint8_t* p = out->begin();
  p += record::putVarint(p, header);
  // All serial types come before the first body, as the record format demands, hence two passes
  // over the fields.
  for (const Source& field : fields) p += record::putVarint(p, field.serialType);
  for (const Source& field : fields) {
    // A NULL field has no content pointer, so memcpy is skipped for empty fields.
    if (field.length > 0) std::memcpy(p, field.content, field.length);
    p += field.length;
  }
  return SQLITE_OK;
}

// One row's entry in an index, as vaskmereBuildIndexEntry gives it (included 0: the index leaves the
// row out), freed with the object.
struct BuiltEntry {
  uint8_t* key = nullptr;
  int32_t keyLength = 0;
  uint8_t* value = nullptr;
  int32_t valueLength = 0;
  int included = 0;

  BuiltEntry() = default;
  // Not copyable, because two objects holding the same buffers would both free them.
  BuiltEntry(const BuiltEntry&) = delete;
  BuiltEntry& operator=(const BuiltEntry&) = delete;
  ~BuiltEntry() {
    sqlite3_free(key);
    sqlite3_free(value);
  }

  // The value only when asked for: a deleted entry needs only its key.
  int build(VaskmereIndexEntryBuilder* builder, const uint8_t* row, int32_t rowLength, int64_t intKey, bool withValue) {
    // Meant for one call per object: the callee starts by setting the pointers to null, so a
    // second call would lose the buffers of the first.
    return vaskmereBuildIndexEntry(builder, row, rowLength, intKey, &key, &keyLength, withValue ? &value : nullptr,
                                   withValue ? &valueLength : nullptr, &included);
  }

  bool operator==(const BuiltEntry& other) const {
    // Relies on the caller having found the lengths equal, as one length serves both sides. Length
    // 0 returns early because the pointers may then be null.
    const auto same = [](const uint8_t* a, const uint8_t* b, int32_t length) {
      return length == 0 || std::memcmp(a, b, static_cast<size_t>(length)) == 0;
    };
    // Two entries that were both left out of a partial index compare equal, since their keys and
    // values are empty.
    return included == other.included && keyLength == other.keyLength && valueLength == other.valueLength &&
           same(key, other.key, keyLength) && same(value, other.value, valueLength);
  }
};

}  // namespace

KeyInfo* vaskmereKeyInfoOfIndex(sqlite3* db, Index* index) {
  if (db == nullptr || index == nullptr) return nullptr;
  const int columns = index->nColumn;
  // A unique index on one NOT NULL column of a rowid table has 2 columns, column and rowid: 1 key
  // field and 1 extra. Without the NOT NULL both are key fields, because rows with NULL may repeat
  // and need the rowid to tell them apart.
  const int keyFields = index->uniqNotNull ? index->nKeyCol : columns;
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, keyFields, columns - keyFields);
  if (keyInfo == nullptr) return nullptr;
  for (int i = 0; i < columns; i++) {
    const char* collation = index->azColl[i];
    keyInfo->aColl[i] = collation == nullptr || collation == sqlite3StrBINARY || sqlite3StrICmp(collation, "BINARY") == 0
                            ? nullptr
                            : sqlite3FindCollSeq(db, ENC(db), collation, 0);
    // Carries the DESC setting of each column into the key description from which the sort key is
    // built.
    keyInfo->aSortFlags[i] = index->aSortOrder != nullptr ? index->aSortOrder[i] : 0;
  }
  return keyInfo;
}

int indexKeyInfoNeedsPayload(const KeyInfo* keyInfo, const uint8_t* record, int32_t length) {
  // Decided from the index alone where possible; only when its description loses nothing is the
  // record itself examined.
  if (keyInfo != nullptr && (keyInfo->nKeyField < keyInfo->nAllField || keyInfoHasLossyCollation(keyInfo))) return 1;
  return sortKeyRecordNeedsPayload(record, length, 0) ? 1 : 0;
}

// Also cleans up after a failed init, since init stores each object in the builder as soon as it
// is made.
VaskmereIndexEntryBuilder::~VaskmereIndexEntryBuilder() {
  delete terms;
  if (keyInfo != nullptr) sqlite3KeyInfoUnref(keyInfo);
}

int vaskmereIndexEntryBuilderInit(VaskmereIndexEntryBuilder* builder, sqlite3* db, Table* table, Index* index) {
  builder->table = table;
  builder->index = index;
  builder->keyInfo = vaskmereKeyInfoOfIndex(db, index);
  if (builder->keyInfo == nullptr) return SQLITE_NOMEM;
  // Leaving terms null marks an index of plain stored columns, for which building an entry runs no
  // SQL.
  if (!IndexTerms::needed(table, index)) return SQLITE_OK;
  builder->terms = new (std::nothrow) IndexTerms();
  if (builder->terms == nullptr) return SQLITE_NOMEM;
  return builder->terms->prepare(db, table, index);
}

int vaskmereBuildIndexEntry(VaskmereIndexEntryBuilder* builder, const uint8_t* row, int32_t rowLength, int64_t intKey,
                            uint8_t** key, int32_t* keyLength, uint8_t** value, int32_t* valueLength, int* included) {
  *key = nullptr;
  *keyLength = 0;
  // The outputs are cleared before anything can fail, so after an error the caller finds no
  // buffers to free.
  if (value != nullptr) *value = nullptr;
  if (valueLength != nullptr) *valueLength = 0;
  *included = 0;
  VaskmereParsedRecord parsed;
  // Later steps use the parsed offsets to read straight from the row, so a malformed record has to
  // be refused here.
  int rc = vaskmereParseRecordStrict(row, rowLength, &parsed);
  if (rc != SQLITE_OK) return rc;
  if (builder->terms != nullptr) {
    // Terms are evaluated before the record is built: the partial condition may leave the row out,
    // and the record needs the computed values.
    rc = builder->terms->evaluate(row, static_cast<uint32_t>(rowLength), parsed, intKey);
    if (rc != SQLITE_OK) return rc;
    if (!builder->terms->included()) return SQLITE_OK;
  }
  SqliteArray<uint8_t> record;
  rc = buildIndexRecord(builder, row, parsed, intKey, &record);
  if (rc != SQLITE_OK) return rc;
  unsigned char* sortKey = nullptr;
  int capacity = 0;
  int sortKeyLength = 0;
  rc = sortKeyFromRecordPrefixCollBuffer(record.begin(), record.size(), 0, builder->keyInfo, &sortKey, &capacity,
                                         &sortKeyLength);
  if (rc != SQLITE_OK) {
    sqlite3_free(sortKey);
    return rc;
  }
  // The size test runs even for short records, as the need depends on the index and the kinds of
  // values. Without a stored value, readers must recover the record from the key.
  if (value != nullptr && indexKeyInfoNeedsPayload(builder->keyInfo, record.begin(), record.size())) {
    *value = static_cast<uint8_t*>(sqlite3_malloc(record.size()));
    // The outputs are still unset at this point, so the sort key belongs to this function and must
    // be freed here.
    if (*value == nullptr) {
      sqlite3_free(sortKey);
      return SQLITE_NOMEM;
    }
    std::memcpy(*value, record.begin(), static_cast<size_t>(record.size()));
    *valueLength = record.size();
  }
  *key = sortKey;
  *keyLength = sortKeyLength;
  *included = 1;
  // Both buffers now belong to the caller. The included flag is set only after the last step that
  // can fail.
  return SQLITE_OK;
}

int vaskmereIndexMutMapRowDelta(VaskmereIndexEntryBuilder* builder, ProllyMutMap* map, int64_t intKey,
                                const uint8_t* oldRecord, int32_t oldLength, const uint8_t* newRecord,
                                int32_t newLength) {
  if (map == nullptr) return SQLITE_MISUSE;
  // A null or empty record means there is no row on that side: only a new one is an insert, only
  // an old one a delete, both an update.
  const bool hasOld = oldRecord != nullptr && oldLength > 0;
  const bool hasNew = newRecord != nullptr && newLength > 0;
  BuiltEntry before;
  BuiltEntry after;
  // The old entry's value is only needed to compare it with the new one.
  int rc = hasOld ? before.build(builder, oldRecord, oldLength, intKey, hasNew) : SQLITE_OK;
  if (rc == SQLITE_OK && hasNew) rc = after.build(builder, newRecord, newLength, intKey, true);
  if (rc != SQLITE_OK) return rc;
  // An entry the change keeps as it was is left alone: rewriting it would read and rebuild its leaf
  // for nothing, and most changes touch only some of a table's indexes.
  if (hasOld && hasNew && before == after) return SQLITE_OK;
  // The delete goes in before the insert because both can have the same key. Under NOCASE,
  // changing 'Abc' to 'ABC' keeps the key but changes the stored record, and the insert must be
  // what remains.
  if (before.included) rc = prollyMutMapDelete(map, before.key, before.keyLength, 0);
  // The map reads a zero-length value as "the key gives the record back".
  if (rc == SQLITE_OK && after.included) {
    rc = prollyMutMapInsert(map, after.key, after.keyLength, 0,
                            after.value != nullptr ? after.value : reinterpret_cast<const uint8_t*>(""),
                            after.valueLength);
  }
  return rc;
}

int vaskmereIndexApplyRowDelta(sqlite3* db, ProllyStore* store, ProllyHash* root, uint8_t flags, Table* table,
                               Index* index, int64_t intKey, const uint8_t* oldRecord, int32_t oldLength,
                               const uint8_t* newRecord, int32_t newLength) {
  if (index == nullptr || root == nullptr || store == nullptr) return SQLITE_MISUSE;
  // With neither record there is nothing to change, so the builder is not set up at all.
  if ((oldRecord == nullptr || oldLength <= 0) && (newRecord == nullptr || newLength <= 0)) return SQLITE_OK;
  VaskmereIndexEntryBuilder builder;
  int rc = vaskmereIndexEntryBuilderInit(&builder, db, table, index);
  if (rc != SQLITE_OK) return rc;
  ProllyMutMap map;
  prollyMutMapInit(&map, 0, 1);
  rc = vaskmereIndexMutMapRowDelta(&builder, &map, intKey, oldRecord, oldLength, newRecord, newLength);
  // An empty map means the index entry did not change or was left out on both sides; the tree is
  // then not touched and the root stays.
  if (rc == SQLITE_OK && map.nEntry > 0) {
    ProllyMutator mutator{};
    mutator.store = &store->chunkStore;
    mutator.cache = &store->cache;
    mutator.root = *root;
    mutator.edits = &map;
    mutator.keyFlags = flags != 0 ? flags : prolly::kTableBlobKey;
    rc = prollyMutateFlush(&mutator);
    // The caller's root is replaced only after a successful flush; on an error it still names the
    // old tree.
    if (rc == SQLITE_OK) *root = mutator.newRoot;
  }
  // Reached on success and failure alike; the earlier returns happen before the map exists.
  prollyMutMapFree(&map);
  return rc;
}
