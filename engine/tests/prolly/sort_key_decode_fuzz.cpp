// Whatever the bytes, decoding a key either refuses them as corrupt or gives a record that parses
// strictly and encodes again. The first byte chooses which of eight fields sort descending.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "prolly/sort_key.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

constexpr int kFields = 8;

// A KeyInfo of eight binary fields; only its field count and sort flags are read.
KeyInfo* keyInfoWithSortFlags(uint8_t descendingBits) {
  static std::vector<uint8_t> storage(SZ_KEYINFO(kFields));
  static uint8_t sortFlags[kFields];
  auto* keyInfo = reinterpret_cast<KeyInfo*>(storage.data());
  keyInfo->nKeyField = keyInfo->nAllField = kFields;
  keyInfo->aSortFlags = sortFlags;
  for (int i = 0; i < kFields; i++) sortFlags[i] = (descendingBits >> i) & 1 ? KEYINFO_ORDER_DESC : 0;
  return keyInfo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VaskmereParsedRecord parsed;
  if (size < 1 || size > 1 << 16) return 0;
  const KeyInfo* keyInfo = keyInfoWithSortFlags(data[0]);
  const uint8_t* key = data + 1;
  const int keyLength = static_cast<int>(size - 1);
  unsigned char* record = nullptr;
  int capacity = 0;
  int length = 0;
  const int rc = recordFromSortKeyBufferColl(key, keyLength, keyInfo, &record, &capacity, &length);
  if (rc == SQLITE_OK) {
    if (vaskmereParseRecordStrict(record, length, &parsed) != SQLITE_OK) std::abort();
    unsigned char* again = nullptr;
    int againCapacity = 0;
    int againLength = 0;
    if (sortKeyFromRecordPrefixCollBuffer(record, length, 0, keyInfo, &again, &againCapacity, &againLength) !=
        SQLITE_OK) {
      std::abort();
    }
    sqlite3_free(again);
  } else if (rc != SQLITE_CORRUPT || length != 0) {
    std::abort();
  }
  sqlite3_free(record);
  return 0;
}
