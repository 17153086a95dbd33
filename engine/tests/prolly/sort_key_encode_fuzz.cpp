// Whatever the bytes, encoding them as a record either refuses them or writes exactly the key
// length that the size pass announced; every record that parses strictly encodes, and its key
// decodes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "prolly/sort_key.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VaskmereParsedRecord parsed;
  if (size > 1 << 16) return 0;
  const int length = static_cast<int>(size);
  const bool wellFormed = vaskmereParseRecordStrict(data, length, &parsed) == SQLITE_OK;
  for (int limit : {0, 1, 3}) {
    const int needed = sortKeyEncode(data, length, nullptr, limit, nullptr);
    if (needed < 0) {
      if (wellFormed || needed != -1) std::abort();
      continue;
    }
    std::vector<unsigned char> key(static_cast<size_t>(needed) + 1);
    if (sortKeyEncode(data, length, key.data(), limit, nullptr) != needed) std::abort();
    unsigned char* record = nullptr;
    int capacity = 0;
    int recordLength = 0;
    if (recordFromSortKeyBuffer(key.data(), needed, &record, &capacity, &recordLength) != SQLITE_OK) std::abort();
    sqlite3_free(record);
  }
  return 0;
}
