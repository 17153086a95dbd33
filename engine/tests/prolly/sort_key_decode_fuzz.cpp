// Whatever the bytes, decoding a key either refuses them as corrupt or gives a record that parses
// strictly and encodes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "prolly/sort_key.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VaskmereParsedRecord parsed;
  if (size > 1 << 16) return 0;
  unsigned char* record = nullptr;
  int capacity = 0;
  int length = 0;
  const int rc = recordFromSortKeyBuffer(data, static_cast<int>(size), &record, &capacity, &length);
  if (rc == SQLITE_OK) {
    if (vaskmereParseRecordStrict(record, length, &parsed) != SQLITE_OK) std::abort();
    unsigned char* key = nullptr;
    int keyCapacity = 0;
    int keyLength = 0;
    if (sortKeyFromRecordPrefixCollBuffer(record, length, 0, nullptr, &key, &keyCapacity, &keyLength) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_free(key);
  } else if (rc != SQLITE_CORRUPT || length != 0) {
    std::abort();
  }
  sqlite3_free(record);
  return 0;
}
