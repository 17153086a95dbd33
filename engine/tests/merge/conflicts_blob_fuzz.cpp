// Fuzz target: the conflicts blob reader on arbitrary bytes. What it accepts writes back no longer
// than it was (a name holding a zero byte comes back cut at it).
#include <cstdint>
#include <cstdlib>

#include "objects/conflicts_blob.h"
#include "sqlite3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ConflictTable* tables = nullptr;
  int32_t count = 0;
  if (deserializeAllConflicts(data, static_cast<int32_t>(size), &tables, &count) != SQLITE_OK) return 0;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  if (encodeConflictsBlob(tables, count, &blob, &length) == SQLITE_OK && static_cast<size_t>(length) > size) abort();
  sqlite3_free(blob);
  freeConflictTables(tables, count);
  return 0;
}
