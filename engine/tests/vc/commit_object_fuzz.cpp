// Whatever the bytes, the commit reader either refuses them holding no strings, or reads a commit
// that the encoder writes back to the same bytes. Strings are read up to their first NUL byte, so a
// stored string holding one comes back shorter, and then the second trip must be exact.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "objects/commit_object.h"
#include "sqlite3.h"

namespace {

// The encoding of the decoded bytes, in a new buffer; aborts when the reader refuses them.
uint8_t* reencode(const uint8_t* data, size_t size, uint32_t* length) {
  VaskmereCommit commit;
  if (vaskmereCommitDeserialize(data, size, &commit) != SQLITE_OK) std::abort();
  uint8_t* bytes = nullptr;
  if (vaskmereCommitSerialize(&commit, &bytes, length) != SQLITE_OK) std::abort();
  vaskmereCommitClear(&commit);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VaskmereCommit commit;
  const int rc = vaskmereCommitDeserialize(data, size, &commit);
  if (rc != SQLITE_OK) {
    if (rc != SQLITE_CORRUPT || commit.authorName != nullptr || commit.message != nullptr) std::abort();
    return 0;
  }
  vaskmereCommitClear(&commit);
  uint32_t length = 0;
  uint8_t* once = reencode(data, size, &length);
  if (length > size) std::abort();
  if (length == size && std::memcmp(once, data, size) != 0) std::abort();
  uint32_t againLength = 0;
  uint8_t* twice = reencode(once, length, &againLength);
  if (againLength != length || std::memcmp(once, twice, length) != 0) std::abort();
  sqlite3_free(once);
  sqlite3_free(twice);
  return 0;
}
