// A transaction larger than the write buffer's limit goes to the log before its commit; a rollback
// forgets it and cuts it off the file, so that no refresh takes it for another writer's commit. A
// store in memory rolls back to its last commit. Each drain starts the write-back of what it wrote,
// so that the commit's sync does not write it all at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "chunkstore/log/chunk_log_append.h"
#include "chunkstore/refresh/path_look.h"
#include "ops_fixture.h"
#include "support/wrapping_vfs.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

using Bytes = std::vector<uint8_t>;
using Range = std::pair<int64_t, int64_t>;

// Records the ranges a store asks the VFS to start writing back, and passes them on.
class WriteBackRecordingVfs final : public wrapping_vfs::WrappingVfs {
 public:
  WriteBackRecordingVfs() : WrappingVfs("vaskmere-write-back-recording") {}

  std::vector<Range> ranges;

 private:
  int fileControl(sqlite3_file* base, int op, void* arg) override {
    if (op == VASKMERE_FCNTL_WRITE_BACK) {
      const auto* range = static_cast<const VaskmereFileRange*>(arg);
      ranges.emplace_back(range->offset, range->length);
    }
    return WrappingVfs::fileControl(base, op, arg);
  }
};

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
  ASSERT_EQ(chunkStoreDetectExternalChanges(store.get(), &changed, nullptr), SQLITE_OK);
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

TEST_F(OpsDrain, EachDrainStartsTheWriteBackOfWhatItWrote) {
  static WriteBackRecordingVfs vfs;
  for (const bool syncOff : {false, true}) {
    SCOPED_TRACE(syncOff ? "syncs off" : "syncs on");
    const std::string path = dir_.file(syncOff ? "unsynced.db" : "synced.db");
    OpenStore store;
    ASSERT_EQ(store.open(path, kOpenCreate, vfs.vfs()), SQLITE_OK);
    store->syncOff = syncOff;
    ProllyHash base;
    ASSERT_EQ(putText(store.get(), "base", &base), SQLITE_OK);
    ASSERT_EQ(setBranches(store.get(), {{"main", base}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    vfs.ranges.clear();

    ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);
    const int64_t drainStart = store->fileEnd;
    const std::vector<ProllyHash> drained = putUntilDrained(store.get(), "d");
    const std::vector<Range> expected =
        syncOff ? std::vector<Range>{} : std::vector<Range>{{drainStart, store->fileEnd - drainStart}};
    EXPECT_EQ(vfs.ranges, expected) << "one range per drain, exactly the records it appended";

    ASSERT_EQ(setBranches(store.get(), {{"main", drained.back()}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    EXPECT_EQ(vfs.ranges, expected) << "the commit syncs what it writes itself";
    store.close();

    OpenStore reopened;
    ASSERT_EQ(reopened.open(path), SQLITE_OK);
    EXPECT_EQ(branchHead(reopened.get(), "main"), drained.back());
    EXPECT_EQ(prefixOf(reopened.get(), drained[0], 2), "d0");
  }
}

// The unix VFS hands the range to the system: a written range is taken, one the system refuses is an
// I/O error (a VFS without the control answers SQLITE_NOTFOUND to both).
TEST_F(OpsDrain, UnixVfsStartsTheWriteBackOfARange) {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  ASSERT_NE(vfs, nullptr);
  std::vector<uint8_t> memory(size_t(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(memory.data());
  int outFlags = 0;
  ASSERT_EQ(vfs->xOpen(vfs, path_.c_str(), file, kOpenCreate, &outFlags), SQLITE_OK);
  const std::string bytes(8192, 'w');
  ASSERT_EQ(file->pMethods->xWrite(file, bytes.data(), int(bytes.size()), 0), SQLITE_OK);
  const struct {
    VaskmereFileRange range;
    int rc;
  } cases[] = {{{0, 8192}, SQLITE_OK}, {{4096, 0}, SQLITE_OK}, {{-1, 10}, SQLITE_IOERR}};
  for (const auto& c : cases) {
    VaskmereFileRange range = c.range;
    EXPECT_EQ(file->pMethods->xFileControl(file, VASKMERE_FCNTL_WRITE_BACK, &range), c.rc)
        << c.range.offset << "+" << c.range.length;
  }
  file->pMethods->xClose(file);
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
