// The refs blob decoder over arbitrary bytes. What it accepts must encode again into a blob that it
// accepts once more, with the same hashes in the same order.
#include <vector>

#include "chunkstore/refs/refs_blob.h"
#include "fuzz_store.h"

namespace {
int collect(void* context, const ProllyHash* hash) {
  static_cast<std::vector<ProllyHash>*>(context)->push_back(*hash);
  return SQLITE_OK;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<ProllyHash> seen;
  RefsState refs{};
  const int rc = chunkStoreDecodeRefsV7(size > 0 ? data : nullptr, static_cast<int64_t>(size), &refs, collect, &seen);
  FUZZ_REQUIRE(rc == SQLITE_OK || rc == SQLITE_CORRUPT || rc == SQLITE_NOMEM);
  FUZZ_REQUIRE(chunkStoreDecodeRefsV7(size > 0 ? data : nullptr, static_cast<int64_t>(size), nullptr, nullptr,
                                      nullptr) == (rc == SQLITE_NOMEM ? SQLITE_OK : rc));
  if (rc == SQLITE_OK) {
    uint8_t* blob = nullptr;
    int32_t length = 0;
    FUZZ_REQUIRE(chunkStoreSerializeRefsBlob(&refs, &blob, &length) == SQLITE_OK);
    std::vector<ProllyHash> again;
    FUZZ_REQUIRE(chunkStoreDecodeRefsV7(blob, length, nullptr, collect, &again) == SQLITE_OK);
    FUZZ_REQUIRE(again.size() == seen.size());
    for (size_t i = 0; i < seen.size(); ++i) FUZZ_REQUIRE(again[i] == seen[i]);
    sqlite3_free(blob);
  }
  chunkStoreFreeRefsState(&refs);
  return 0;
}
