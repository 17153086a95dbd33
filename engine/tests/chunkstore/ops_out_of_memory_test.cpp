// Every allocation of an open, a put and a commit fails in turn: each attempt ends in SQLITE_NOMEM
// or succeeds, never crashes or leaks, and the store stays usable (the retry commits what was put).
#include <gtest/gtest.h>

#include <string>

#include "ops_fixture.h"
#include "support/alloc_faults.h"

namespace {

class OpsOutOfMemory : public ::testing::Test {
 protected:
  ~OpsOutOfMemory() override { alloc_faults::failFrom(0); }

  // Runs attempt with the n-th allocation failing, for n = 1, 2, ... until it succeeds.
  template <typename Attempt>
  void failEachAllocation(Attempt attempt) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 10000) << "never succeeded";
      alloc_faults::failFrom(n);
      const int rc = attempt();
      alloc_faults::failFrom(0);
      if (rc == SQLITE_OK) return;
      ASSERT_TRUE(rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) << "allocation " << n << ": " << rc;
    }
  }

  // A store with one commit: branch main at the chunk "base".
  void commitBase() {
    OpenStore store;
    ASSERT_EQ(store.open(path_), SQLITE_OK);
    ProllyHash base;
    ASSERT_EQ(putText(store.get(), "base", &base), SQLITE_OK);
    ASSERT_EQ(setBranches(store.get(), {{"main", base}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  }

  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

TEST_F(OpsOutOfMemory, Open) {
  commitBase();
  failEachAllocation([&] {
    OpenStore store;
    const int rc = store.open(path_);
    if (rc == SQLITE_OK) {
      EXPECT_EQ(branchHead(store.get(), "main"), hashOf("base"));
    } else {
      EXPECT_EQ(store->path, nullptr);
    }
    return rc;
  });
}

TEST_F(OpsOutOfMemory, PutAndCommit) {
  commitBase();
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  for (int round = 0; round < 2; ++round) {
    const std::string small = "small " + std::to_string(round);
    failEachAllocation([&] { return putText(store.get(), small); });
    failEachAllocation([&] { return chunkStorePutSparse(store.get(), reinterpret_cast<const uint8_t*>("z"), 1, 5000, nullptr); });
    failEachAllocation([&] { return chunkStoreCommit(store.get()); });
    EXPECT_EQ(getText(store.get(), hashOf(small)), small);
  }
  store.close();
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  EXPECT_EQ(getText(store.get(), hashOf("small 1")), "small 1");
  EXPECT_EQ(branchHead(store.get(), "main"), hashOf("base"));
}

}  // namespace
