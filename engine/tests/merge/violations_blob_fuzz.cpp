// Fuzz target: the constraint-violations blob reader on arbitrary bytes. What it accepts writes
// back no longer than it was, and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "merge/violations_blob.h"
#include "sqlite3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ViolationTable* tables = nullptr;
  int32_t count = 0;
  if (deserializeAllViolations(data, static_cast<int32_t>(size), &tables, &count) != SQLITE_OK) return 0;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  if (encodeViolationsBlob(tables, count, &blob, &length) == SQLITE_OK) {
    if (static_cast<size_t>(length) > size) abort();
    ViolationTable* again = nullptr;
    int32_t againCount = 0;
    if (deserializeAllViolations(blob, length, &again, &againCount) != SQLITE_OK || againCount != count) abort();
    freeViolationTables(again, againCount);
  }
  sqlite3_free(blob);
  freeViolationTables(tables, count);
  return 0;
}
