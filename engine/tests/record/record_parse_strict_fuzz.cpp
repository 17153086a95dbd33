// Whatever the bytes, a strict parse either refuses them or describes fields that lie inside them,
// and the check without fields gives the parse's verdict.
#include <cstdint>
#include <cstdlib>

#include "record/record_format.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VaskmereParsedRecord parsed;
  if (size > 1 << 20) return 0;
  const int rc = vaskmereParseRecordStrict(data, static_cast<int>(size), &parsed);
  if (vaskmereCheckRecordStrict(data, static_cast<int>(size)) != rc) std::abort();
  if (rc != SQLITE_OK) {
    if (rc != SQLITE_CORRUPT || parsed.nField != 0) std::abort();
    return 0;
  }
  uint64_t end = parsed.nField > 0 ? parsed.aOffset[0] : size;
  for (int i = 0; i < parsed.nField; i++) {
    if (parsed.aOffset[i] != end) std::abort();
    end += record::contentLength(parsed.aSerialType[i]);
  }
  if (end != size) std::abort();
  return 0;
}
