// Buffers that a caller owns and an engine routine fills: a pointer and a signed 32-bit capacity,
// both passed by address, allocated with SQLite's allocator. The routine grows the buffer when it
// is too small and the caller frees it in the end; after any failure it is still valid.
#pragma once

#include <cstdint>

namespace record {

// Makes the buffer hold at least `size` bytes, allocating exactly `size` when it has to grow (its
// old contents are not kept). SQLITE_OK, SQLITE_TOOBIG above 2147483647 bytes, SQLITE_NOMEM.
int reserveCallerBuffer(uint8_t** buffer, int* capacity, int64_t size);

}  // namespace record
