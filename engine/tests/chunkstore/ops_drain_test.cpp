// A transaction larger than the write buffer's limit goes to the log before its commit; a rollback
// forgets it and cuts it off the file, so that no refresh takes it for another writer's commit. A
// store in memory rolls back to its last commit.
#include <gtest/gtest.h>

#include <string>

#include "chunkstore/chunk_log_append.h"
#include "chunkstore/chunk_store_refresh.h"
#include "ops_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Four of these and their record headers pass the drain threshold.
constexpr int32_t kBigChunk = static_cast<int32_t>(kDrainThreshold / 4);

class OpsDrain : public ::testing::Test {
 protected:
  // Puts chunk i of kBigChunk bytes, whose first bytes name it, until the store drained; returns their hashes.
  std::vector<ProllyHash> putUntilDrained(ChunkStore* store, const std::string& tag) {
    std::vector<ProllyHash> hashes;
    std::string chunk(kBigChunk, 'z');
    while (store->uncommittedLogChunks == 0 && hashes.size() < 20) {
      const std::string name = tag + std::to_string(hashes.size());
      chunk.replace(0, name.size(), name);
      ProllyHash hash;
      EXPECT_EQ(putText(store, chunk, &hash), SQLITE_OK);
      hashes.push_back(hash);
    }
    return hashes;
  }

  std::string prefixOf(ChunkStore* store, const ProllyHash& hash, size_t n) { return getText(store, hash).substr(0, n); }

  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

TEST_F(OpsDrain, DrainedChunksCommitOrRollBack) {
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  ProllyHash base;
  ASSERT_EQ(putText(store.get(), "base", &base), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", base}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  const int64_t committedEnd = store->fileEnd;
  const ProllyHash committedRoot = store->rootHash;

  ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);
  const std::vector<ProllyHash> rolledBack = putUntilDrained(store.get(), "r");
  ASSERT_EQ(rolledBack.size(), 4u) << "4 chunks of a quarter of the threshold and their headers pass it";
  EXPECT_EQ(store->pending.count, 0);
  EXPECT_EQ(store->uncommittedLogChunks, 4);
  EXPECT_EQ(store->drainStart, committedEnd);
  EXPECT_GT(fileSize(path_), kDrainThreshold);
  EXPECT_EQ(prefixOf(store.get(), rolledBack[3], 2), "r3") << "drained chunks read back before the commit";

  ASSERT_EQ(setBranches(store.get(), {{"main", rolledBack[0]}}), SQLITE_OK);
  chunkStoreRollback(store.get());
  EXPECT_EQ(store->fileEnd, committedEnd);
  EXPECT_EQ(store->uncommittedLogChunks, 0);
  EXPECT_EQ(store->rootHash, committedRoot);
  EXPECT_EQ(getText(store.get(), rolledBack[3]), "<error 12>");
  EXPECT_EQ(fileSize(path_), committedEnd) << "the drained records are cut off under the writer lock";
  int changed = -1;
  ASSERT_EQ(csDetectExternalChanges(store.get(), &changed, nullptr), SQLITE_OK);
  EXPECT_EQ(changed, 0) << "the store's own rolled-back drain is no change on disk";

  const std::vector<ProllyHash> kept = putUntilDrained(store.get(), "k");
  ProllyHash last;
  ASSERT_EQ(putText(store.get(), "after the drain", &last), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", last}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  EXPECT_EQ(store->uncommittedLogChunks, 0);
  store.close();

  OpenStore reopened;
  ASSERT_EQ(reopened.open(path_), SQLITE_OK);
  EXPECT_FALSE(reopened->logDamaged);
  EXPECT_EQ(branchHead(reopened.get(), "main"), last);
  EXPECT_EQ(prefixOf(reopened.get(), kept[0], 2), "k0");
  EXPECT_EQ(prefixOf(reopened.get(), kept[3], 2), "k3");
  EXPECT_EQ(getText(reopened.get(), last), "after the drain");
  EXPECT_EQ(getText(reopened.get(), rolledBack[3]), "<error 12>") << "the rolled-back chunks were written over";
}

TEST_F(OpsDrain, NoDrainWithoutTheWriterLock) {
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  std::string chunk(kBigChunk, 'n');
  for (int i = 0; i < 5; ++i) {
    chunk[0] = static_cast<char>('a' + i);
    ASSERT_EQ(putText(store.get(), chunk), SQLITE_OK);
  }
  EXPECT_EQ(store->uncommittedLogChunks, 0);
  EXPECT_EQ(store->pending.count, 5);
  EXPECT_EQ(store->file, nullptr);
}

TEST_F(OpsDrain, MemoryStoreRollsBackToItsLastCommit) {
  OpenStore store;
  ASSERT_EQ(store.open(":memory:"), SQLITE_OK);
  ProllyHash kept, sparse, dropped;
  ASSERT_EQ(putText(store.get(), "kept", &kept), SQLITE_OK);
  ASSERT_EQ(chunkStorePutSparse(store.get(), reinterpret_cast<const uint8_t*>("s"), 1, 300, &sparse), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", kept}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  const ProllyHash committedRoot = store->rootHash;

  ASSERT_EQ(putText(store.get(), "dropped", &dropped), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", dropped}}), SQLITE_OK);
  EXPECT_EQ(getText(store.get(), dropped), "dropped");
  chunkStoreRollback(store.get());
  EXPECT_EQ(getText(store.get(), dropped), "<error 12>");
  EXPECT_EQ(getText(store.get(), kept), "kept");
  EXPECT_EQ(getText(store.get(), sparse), "s" + std::string(300, '\0'));
  EXPECT_EQ(store->rootHash, committedRoot);
  EXPECT_EQ(branchHead(store.get(), "main"), kept);

  // Chunks put after the rollback reuse the buffer and stay readable after their commit.
  ASSERT_EQ(putText(store.get(), "later", &dropped), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  EXPECT_EQ(getText(store.get(), dropped), "later");
  EXPECT_EQ(getText(store.get(), kept), "kept");
}

}  // namespace
