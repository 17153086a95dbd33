// Loading a whole store file from arbitrary bytes: header, checkpoint search and load, index region,
// replay with its damage rules, refs; and the scan used when the header is unreadable.
#include "chunkstore/log/internal/replay.h"
#include "chunkstore/store/internal/store_load.h"
#include "fuzz_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    FuzzStore store(data, size);
    if (!store.ok()) return 0;
    ChunkStore* s = store.get();
    const int rc = chunkStoreLoadStoreFile(s);
    FUZZ_REQUIRE(rc != SQLITE_MISUSE);
    if (rc == SQLITE_OK) {
      FUZZ_REQUIRE(s->refs.defaultBranch != nullptr);
      FUZZ_REQUIRE(s->pending.count == 0);
      FUZZ_REQUIRE(s->committedRootHash == s->rootHash);
    }
  }
  FuzzStore store(data, size);
  if (!store.ok()) return 0;
  bool laterData = false, firstCommit = false;
  const int rc = chunkStoreScanForCommittedRoot(store.get(), &laterData, &firstCommit);
  FUZZ_REQUIRE(rc == SQLITE_OK);
  return 0;
}
