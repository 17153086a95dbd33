// Commit: where a batch goes in the file, when it joins the recent table or rebuilds the index, and
// what a failing write or sync at any point of a commit leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
#include "encoding/little_endian.h"
#include "ops_fixture.h"
#include "support/fault_vfs.h"

namespace {

using Bytes = std::vector<uint8_t>;

class OpsCommit : public ::testing::Test {
 protected:
  void SetUp() override { fault_vfs::reset(); }
  void TearDown() override { fault_vfs::reset(); }

  void putMany(ChunkStore* store, int n, const std::string& tag) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(putText(store, tag + std::to_string(i)), SQLITE_OK);
  }

  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

TEST_F(OpsCommit, SmallCommitsJoinTheRecentTableLargerOnesRebuildTheIndex) {
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  putMany(store.get(), 32, "a");
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  EXPECT_EQ(store->recent.count, 32);
  EXPECT_EQ(store->index.count, 0);
  putMany(store.get(), 33, "b");
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  EXPECT_EQ(store->recent.count, 0);
  EXPECT_EQ(store->index.count, 65);
  for (const char* name : {"a0", "a31", "b0", "b32"}) EXPECT_EQ(getText(store.get(), hashOf(name)), name);
}

TEST_F(OpsCommit, RecentTableLimit) {
  struct Case {
    int32_t recentBefore;
    bool rebuilds;
  };
  for (const Case& c : {Case{16352, false}, Case{16353, true}}) {
    SCOPED_TRACE(c.recentBefore);
    std::remove(path_.c_str());
    OpenStore store;
    ASSERT_EQ(store.open(path_), SQLITE_OK);
    putMany(store.get(), 1, "seed");
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    // Pad the recent table with copies of the committed entry under distinct hashes.
    ChunkStagingTable& recent = store->recent;
    ASSERT_EQ(recent.count, 1);
    ASSERT_EQ(chunkStoreGrowRecent(store.get(), c.recentBefore), SQLITE_OK);
    for (int32_t i = 1; i < c.recentBefore; ++i) {
      recent.entries[i] = recent.entries[0];
      encodeFixed32(recent.entries[i].hash.bytes, static_cast<uint32_t>(i));
      recent.zeroTails[i] = 0;
    }
    recent.count = c.recentBefore;
    putMany(store.get(), 32, "c");
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    EXPECT_EQ(store->recent.count == 0, c.rebuilds);
    EXPECT_EQ(getText(store.get(), hashOf("c7")), "c7");
    EXPECT_EQ(getText(store.get(), hashOf("seed0")), "seed0");
  }
}

TEST_F(OpsCommit, BatchesStartOnSectorBoundaries) {
  OpenStore store;
  ASSERT_EQ(store.open(path_, kOpenCreate, fault_vfs::get()), SQLITE_OK);
  putMany(store.get(), 1, "x");
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  Bytes file = readFile(path_);
  EXPECT_EQ(file[4096], kRecordTagChunk) << "the first batch starts at 168 rounded up to 4096";
  const int64_t firstEnd = static_cast<int64_t>(file.size());
  EXPECT_EQ(manifestDecode(file.data() + firstEnd - kManifestSize).batchPreviousEnd, kMinimumLogStart);
  EXPECT_EQ(store->fileEnd, 8192);

  // A log that ends at 5000: the next batch starts at 8192 and remembers 5000.
  ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);
  store->fileEnd = 5000;
  putMany(store.get(), 1, "y");
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  file = readFile(path_);
  EXPECT_EQ(file[8192], kRecordTagChunk);
  const ManifestFields root = manifestDecode(file.data() + file.size() - kManifestSize);
  EXPECT_EQ(root.batchPreviousEnd, 5000);
  EXPECT_EQ(root.batchStart, 8192);
}

// Each write and each sync of a commit in turn fails: the file keeps its length, the chunks stay
// pending, the refs edits stay, and the retry commits exactly that state.
TEST_F(OpsCommit, FailureAtEveryWriteAndSyncLeavesTheFileAndRetrySucceeds) {
  for (fault_vfs::Operation operation : {fault_vfs::Operation::kWrite, fault_vfs::Operation::kSync}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << (operation == fault_vfs::Operation::kWrite ? "write " : "sync ") << n);
      std::remove(path_.c_str());
      fault_vfs::reset();
      OpenStore store;
      ASSERT_EQ(store.open(path_, kOpenCreate, fault_vfs::get()), SQLITE_OK);
      ProllyHash first;
      ASSERT_EQ(putText(store.get(), "first", &first), SQLITE_OK);
      ASSERT_EQ(setBranches(store.get(), {{"main", first}}), SQLITE_OK);
      ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
      const Bytes before = readFile(path_);

      ProllyHash second;
      ASSERT_EQ(putText(store.get(), "second", &second), SQLITE_OK);
      ASSERT_EQ(chunkStorePutSparse(store.get(), reinterpret_cast<const uint8_t*>("s"), 1, 70000, nullptr), SQLITE_OK);
      ASSERT_EQ(setBranches(store.get(), {{"main", second}, {"side", first}}), SQLITE_OK);
      const ProllyHash editedRoot = store->rootHash;
      const int32_t pending = store->pending.count;
      fault_vfs::reset();
      fault_vfs::failNth(operation, n);
      const int rc = chunkStoreCommit(store.get());
      const int used = fault_vfs::calls(operation);
      fault_vfs::reset();
      if (rc == SQLITE_OK) {
        EXPECT_LT(used, n) << "every failure point was visited";
        break;
      }
      EXPECT_EQ(readFile(path_), before);
      EXPECT_EQ(store->pending.count, pending);
      EXPECT_EQ(store->rootHash, editedRoot);
      EXPECT_EQ(branchHead(store.get(), "main"), second);

      ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK) << "the retry commits";
      store.close();
      OpenStore reopened;
      ASSERT_EQ(reopened.open(path_, kOpenCreate, fault_vfs::get()), SQLITE_OK);
      EXPECT_EQ(branchHead(reopened.get(), "main"), second);
      EXPECT_EQ(branchHead(reopened.get(), "side"), first);
      EXPECT_EQ(getText(reopened.get(), second), "second");
    }
  }
}

// A commit whose checkpoint fails at a sync while its cut back fails too leaves the checkpoint's
// pages, and maybe its written but unsynced root, past the store's append position. A later commit
// whose batch is shorter than that checkpoint must still be the store's last commit when the file is
// opened again. For every sync of the commit, with the writer lock held across the commits (as a
// write transaction holds it) and without.
TEST_F(OpsCommit, ACheckpointLeftByAFailedSyncAndCutBackNeverHidesALaterCommit) {
  for (const bool lockHeld : {false, true}) {
    int staleLeft = 0;  // runs that left a written checkpoint past the append position
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << "sync " << n << (lockHeld ? ", lock held" : ""));
      std::remove(path_.c_str());
      fault_vfs::reset();
      bool fired = false;
      ProllyHash checkpointed;
      ProllyHash later;
      {
        OpenStore store;
        ASSERT_EQ(store.open(path_, kOpenCreate, fault_vfs::get()), SQLITE_OK);
        if (lockHeld) {
          ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);
        }
        // Enough chunks for an index of several pages: the checkpoint outgrows the later batch.
        putMany(store.get(), 600, "a");
        ProllyHash first;
        ASSERT_EQ(putText(store.get(), "first", &first), SQLITE_OK);
        ASSERT_EQ(setBranches(store.get(), {{"main", first}}), SQLITE_OK);
        ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);

        ASSERT_EQ(putText(store.get(), "checkpointed", &checkpointed), SQLITE_OK);
        ASSERT_EQ(setBranches(store.get(), {{"main", checkpointed}}), SQLITE_OK);
        setenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD", "1", 1);
        fault_vfs::reset();
        fault_vfs::failNth(fault_vfs::Operation::kSync, n);
        fault_vfs::failNth(fault_vfs::Operation::kTruncate, 1);
        const int rc = chunkStoreCommit(store.get());
        fired = fault_vfs::calls(fault_vfs::Operation::kSync) >= n;
        fault_vfs::reset();
        unsetenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD");
        if (rc == SQLITE_OK && fileSize(path_) > store->fileEnd) staleLeft++;
        if (rc != SQLITE_OK) {
          ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK) << "the retry commits";
        }

        ASSERT_EQ(putText(store.get(), "later", &later), SQLITE_OK);
        ASSERT_EQ(setBranches(store.get(), {{"main", later}}), SQLITE_OK);
        ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
      }
      OpenStore reopened;
      ASSERT_EQ(reopened.open(path_, kOpenCreate, fault_vfs::get()), SQLITE_OK);
      EXPECT_EQ(branchHead(reopened.get(), "main"), later);
      EXPECT_EQ(getText(reopened.get(), later), "later");
      EXPECT_EQ(getText(reopened.get(), checkpointed), "checkpointed");
      EXPECT_EQ(getText(reopened.get(), hashOf("a599")), "a599");
      if (!fired) break;
    }
    EXPECT_GT(staleLeft, 0) << "some failure left the checkpoint in the file";
  }
}

TEST_F(OpsCommit, RollbackRestoresTheCommittedRefs) {
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  ProllyHash first, second;
  ASSERT_EQ(putText(store.get(), "first", &first), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", first}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  const ProllyHash committed = store->rootHash;
  ASSERT_EQ(putText(store.get(), "second", &second), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", second}}), SQLITE_OK);
  chunkStoreRollback(store.get());
  EXPECT_EQ(store->rootHash, committed);
  EXPECT_EQ(store->committedRootHash, committed);
  EXPECT_EQ(branchHead(store.get(), "main"), first);
  EXPECT_FALSE(store->refsLoadFailed);
  EXPECT_EQ(store->pending.count, 0);
  EXPECT_EQ(store->writeBuffer.used, 0);
  EXPECT_EQ(getText(store.get(), second), "<error 12>");
}

}  // namespace
