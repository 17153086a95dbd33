// Synthetic rowids of rows of tables without rowids (see synthetic_rowid.h for the rules).
#include "objects/synthetic_rowid.h"

#include "chunkstore/hashing/xxh32.h"
#include "prolly/sort_key.h"
#include "record/record_format.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

constexpr uint32_t kHighSeed = 0;
constexpr uint32_t kLowSeed = 0x9E3779B9u;

int64_t hashRowid(const void* bytes, int length) {
  if (bytes == nullptr || length < 1) return 1;
  const uint64_t high = prollyXXH32(bytes, length, kHighSeed) & 0x7FFFFFFFu;
  const uint64_t low = prollyXXH32(bytes, length, kLowSeed);
  const auto rowid = static_cast<int64_t>((high << 32) | low);
  return rowid == 0 ? 1 : rowid;
}

bool singleKeyField(const KeyInfo* keyInfo) { return keyInfo != nullptr && keyInfo->nKeyField == 1; }

// The first field of a record as the header walk finds it; false for a record without one.
bool firstField(const void* record, int length, record::Field* field) {
  record::HeaderWalk walk;
  return walk.begin(static_cast<const uint8_t*>(record), static_cast<uint64_t>(length)) && walk.next(field) == 1;
}

// The value of the record's first field when it is an integer; *isReal tells a REAL first field.
bool firstInteger(const void* record, int length, int64_t* value, bool* isReal = nullptr) {
  record::Field field{};
  if (!firstField(record, length, &field)) return false;
  if (isReal != nullptr) *isReal = field.serialType == record::kSerialReal;
  if (!record::serialTypeIsInteger(field.serialType)) return false;
  *value = record::getInteger(static_cast<const uint8_t*>(record) + field.offset, field.serialType);
  return true;
}

}  // namespace

int64_t vaskmereSyntheticRowidFromSortKey(const void* sortKey, int length, const KeyInfo* keyInfo) {
  if (sortKey == nullptr || length < 1) return 1;
  if (singleKeyField(keyInfo)) {
    unsigned char* rebuilt = nullptr;
    int capacity = 0;
    int rebuiltLength = 0;
    int64_t integer = 0;
    const bool isInteger = recordFromSortKeyBufferColl(static_cast<const unsigned char*>(sortKey), length, keyInfo,
                                                       &rebuilt, &capacity, &rebuiltLength) == SQLITE_OK &&
                           firstInteger(rebuilt, rebuiltLength, &integer);
    sqlite3_free(rebuilt);
    if (isInteger) return integer;
  }
  return hashRowid(sortKey, length);
}

int64_t vaskmereSyntheticRowidFromRecord(const void* record, int length, const KeyInfo* keyInfo) {
  if (record == nullptr || length < 1) return 1;
  if (keyInfo == nullptr) return hashRowid(record, length);
  int64_t integer = 0;
  bool realFirst = false;
  if (singleKeyField(keyInfo) && firstInteger(record, length, &integer, &realFirst)) return integer;
  unsigned char* key = nullptr;
  int capacity = 0;
  int keyLength = 0;
  int rc = sortKeyFromRecordPrefixCollBuffer(record, length, keyInfo->nKeyField, keyInfo, &key, &capacity, &keyLength);
  int64_t rowid;
  if (rc != SQLITE_OK) {
    rowid = hashRowid(record, length);
  } else if (singleKeyField(keyInfo) && realFirst) {
    // The stored key cannot tell an integral REAL from that integer and decodes it as the
    // integer: the record must give the rowid its stored key gives.
    rowid = vaskmereSyntheticRowidFromSortKey(key, keyLength, keyInfo);
  } else {
    rowid = hashRowid(key, keyLength);
  }
  sqlite3_free(key);
  return rowid;
}
