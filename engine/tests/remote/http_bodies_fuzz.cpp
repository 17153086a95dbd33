// A /get-chunks answer (its entry count taken from the first byte) is read into entries that lie
// within the body, or refused; nothing leaks either way. (Refs blobs have their own target among the
// chunk store's.)
#include <cstdint>
#include <cstdlib>

#include "remote/http_remote.h"
#include "sqlite3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t count = data[0] % 16 + 1;
  const uint8_t* body = data + 1;
  const auto length = int64_t(size - 1);
  uint8_t* chunks[16] = {};
  int32_t lengths[16] = {};
  const int rc = httpDecodeGetChunks(body, length, count, chunks, lengths);
  if (rc != SQLITE_OK && rc != SQLITE_ERROR && rc != SQLITE_NOMEM) std::abort();
  int64_t carried = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (chunks[i] == nullptr && lengths[i] != 0) std::abort();
    carried += lengths[i];
    sqlite3_free(chunks[i]);
  }
  if (carried > length) std::abort();
  return 0;
}
