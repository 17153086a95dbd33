// Every allocation of a load, a checkpoint and a refs decode fails in turn: each attempt ends in
// SQLITE_NOMEM (or succeeds), never crashes, and leaks nothing (the sanitizer build checks leaks).
#include <gtest/gtest.h>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/store/internal/store_load.h"
#include "log_fixture.h"
#include "support/alloc_faults.h"

namespace {

class OutOfMemory : public LogFixture {
 protected:
  ~OutOfMemory() override { alloc_faults::failFrom(0); }

  // Runs attempt with the n-th allocation failing, for n = 1, 2, ... until it succeeds.
  template <typename Attempt>
  void failEachAllocation(Attempt attempt) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 10000) << "never succeeded";
      const int rc = attempt(n);
      if (rc == SQLITE_OK) return;
      ASSERT_EQ(rc, SQLITE_NOMEM) << "allocation " << n;
    }
  }

  // Loads the file under each failing allocation; a load that succeeds shows the last commit.
  void loadUnderEachFailingAllocation(int lastCommit) {
    failEachAllocation([&](int n) {
      StoreOnFile store(path_);
      alloc_faults::failFrom(n);
      const int rc = chunkStoreLoadStoreFile(store.get());
      alloc_faults::failFrom(0);
      if (rc == SQLITE_OK) {
        EXPECT_EQ(commitOf(store.get()), lastCommit);
      }
      return rc;
    });
  }
};

TEST_F(OutOfMemory, LoadingAStoreWithACheckpoint) {
  for (int n = 1; n <= 3; ++n) commit(n);
  bool written = false;
  ASSERT_EQ(chunkStoreWriteWalCheckpoint(writer(), 1, &written), SQLITE_OK);
  commit(4);
  loadUnderEachFailingAllocation(4);
}

TEST_F(OutOfMemory, LoadingAStoreWithoutCheckpoint) {
  for (int n = 1; n <= 3; ++n) commit(n);
  loadUnderEachFailingAllocation(3);
}

TEST_F(OutOfMemory, WritingACheckpoint) {
  for (int n = 1; n <= 2; ++n) commit(n);
  failEachAllocation([&](int n) {
    bool written = false;
    alloc_faults::failFrom(n);
    const int rc = chunkStoreWriteWalCheckpoint(writer(), 1, &written);
    alloc_faults::failFrom(0);
    EXPECT_EQ(written, rc == SQLITE_OK);
    return rc;
  });
}

TEST_F(OutOfMemory, DecodingARefsBlob) {
  RefsState refs = makeRefs({{"main", commitHash(1)}, {"dev", commitHash(2)}});
  uint8_t* blob = nullptr;
  int32_t length = 0;
  ASSERT_EQ(chunkStoreSerializeRefsBlob(&refs, &blob, &length), SQLITE_OK);
  chunkStoreFreeRefsState(&refs);
  failEachAllocation([&](int n) {
    RefsState decoded;
    alloc_faults::failFrom(n);
    const int rc = chunkStoreDeserializeRefsIntoTemp(&decoded, blob, length);
    alloc_faults::failFrom(0);
    if (rc == SQLITE_OK) chunkStoreFreeRefsState(&decoded);
    return rc;
  });
  sqlite3_free(blob);
}

}  // namespace
