/*
 * Growth allocates, then frees, then publishes, so a failed call leaves the caller's pointer and
 * capacity untouched.
 */
#include "record/caller_buffer.h"

#include <climits>

#include "sqlite3.h"

namespace record {

int reserveCallerBuffer(uint8_t** buffer, int* capacity, int64_t size) {
  if (*buffer != nullptr && size <= *capacity) return SQLITE_OK;
  if (size > INT_MAX) return SQLITE_TOOBIG;
  // Size zero still gets one byte, so success leaves a non-null buffer.
  auto* grown = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size > 0 ? size : 1)));
  if (grown == nullptr) return SQLITE_NOMEM;
  sqlite3_free(*buffer);
  *buffer = grown;
  *capacity = static_cast<int>(size > 0 ? size : 1);
  return SQLITE_OK;
}

}  // namespace record
