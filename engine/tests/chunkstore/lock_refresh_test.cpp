// Readers follow writers: a grown file is replayed from where the reader stopped, a replaced file is
// reopened, a file that is no longer this store's marks the store moved.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refresh/disk_state.h"
#include "chunkstore/refresh/internal/store_reload.h"
#include "chunkstore/refresh/internal/tail_replay.h"
#include "chunkstore/refresh/path_look.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "lock_fixture.h"
#include "support/alloc_faults.h"
#include "support/fault_vfs.h"

namespace {

// Parameter: stores on the fault VFS, whose 4096-byte sectors make every batch start aligned, so the
// file ends short of the append position after each commit.
class RefreshTest : public ::testing::TestWithParam<bool> {
 protected:
  // The store is seeded and closed first, so both connections open a file that already has main at
  // c1.
  void SetUp() override {
    ASSERT_EQ(seedStore(path_), SQLITE_OK);
    sqlite3_vfs* vfs = GetParam() ? fault_vfs::get() : nullptr;
    reader_ = std::make_unique<OpenedStore>(path_, kReadWrite, vfs);
    writer_ = std::make_unique<OpenedStore>(path_, kReadWrite, vfs);
    ASSERT_EQ((*reader_).openResult(), SQLITE_OK);
    ASSERT_EQ((*writer_).openResult(), SQLITE_OK);
  }

  ChunkStore* reader() { return reader_->get(); }
  ChunkStore* writer() { return writer_->get(); }

  int refresh() {
    // Starting at -1 keeps a refresh that never writes the flag from passing for 0 or 1.
    int changed = -1;
    EXPECT_EQ(chunkStoreRefreshIfChanged(reader(), &changed), SQLITE_OK);
    return changed;
  }

  // A replayed chunk may sit in the recent table or in the sorted index, so both are tried. A
  // negative search result means the recent table lacks it, and a failed index lookup counts as
  // not held.
  bool readerHolds(const std::string& chunk) {
    const ProllyHash hash = hashOf(chunk);
    ChunkIndexEntry entry;
    bool found = false;
    return chunkStoreSearchRecent(reader(), &hash) >= 0 ||
           (chunkStoreIndexLookup(reader(), &hash, &entry, &found) == SQLITE_OK && found);
  }

  static constexpr int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
  // Members are destroyed in reverse order, so both stores close before the directory object goes.
  // path_ is also built from dir_, which therefore has to come first.
  TempDir dir_;
  const std::string path_ = dir_.file("lib.db");
  std::unique_ptr<OpenedStore> reader_;
  std::unique_ptr<OpenedStore> writer_;
};

TEST_P(RefreshTest, ReaderReplaysAnAppendedCommitWithoutReopening) {
  EXPECT_EQ(refresh(), 0);
  ASSERT_EQ(commitBranches(writer(), {"main", "dev"}, "c2", {"new data"}), SQLITE_OK);

  EXPECT_EQ(refresh(), 1);
  // Zero reloads shows that the commit came in through the tail replay and not through a reopen.
  EXPECT_EQ(reader()->reloadCount, 0u);
  EXPECT_EQ(hex(reader()->rootHash), hex(writer()->rootHash));
  EXPECT_EQ(hex(reader()->committedRootHash), hex(writer()->rootHash));
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c2"))));
  EXPECT_EQ(hex(branchHead(reader(), "dev")), hex(hashOf(commitChunk("c2"))));
  EXPECT_TRUE(readerHolds("new data"));
  EXPECT_EQ(reader()->fileEnd, writer()->fileEnd);
  EXPECT_EQ(refresh(), 0);
}

TEST_P(RefreshTest, CleanCloseMarkerAndLaterCommitsOfAnotherConnectionAreReplayed) {
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c2"), SQLITE_OK);
  // Destroying the connection closes the store, so a single refresh has to take in both the c2
  // commit and the close that follows it.
  writer_.reset();
  EXPECT_EQ(refresh(), 1);
  EXPECT_TRUE(reader()->logTailClosed);
  OpenedStore next(path_, kReadWrite, GetParam() ? fault_vfs::get() : nullptr);
  ASSERT_EQ(commitBranches(next.get(), {"main"}, "c3", {"after the marker"}), SQLITE_OK);
  EXPECT_EQ(refresh(), 1);
  EXPECT_EQ(reader()->reloadCount, 0u);
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c3"))));
  EXPECT_TRUE(readerHolds("after the marker"));
  EXPECT_TRUE(chunkStoreDiskStateMatchesMemory(reader()));
}

// An unlocked refresh replays the same kind of append with reloadCount at 0; taking the lock
// reopens the file instead, which raises the count to 1.
TEST_P(RefreshTest, UnderTheWriterLockTheFileIsReopened) {
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c2"), SQLITE_OK);
  int changed = 0;
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(reader(), &changed), SQLITE_OK);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(reader()->reloadCount, 1u);
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c2"))));
  chunkStoreUnlock(reader());
}

TEST_P(RefreshTest, PinnedStoreKeepsItsViewUntilUnpinned) {
  reader()->refreshPinned = true;
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c2"), SQLITE_OK);
  // The pinned store reports no change although c2 is on disk. The commit is not lost, as the
  // first refresh after unpinning picks it up.
  EXPECT_EQ(refresh(), 0);
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c1"))));
  reader()->refreshPinned = false;
  EXPECT_EQ(refresh(), 1);
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c2"))));
}

TEST_P(RefreshTest, LocalRefsEditsOrAChangedLastCommitNeedAFullReload) {
  // Without local edits the tail is replayed; with them the incremental path steps aside.
  reader()->rootHash = hashOf("an uncommitted refs blob");
  EXPECT_EQ(chunkStoreIncrementalTailRefresh(reader()), SQLITE_MISMATCH);
  // A rootHash equal to committedRootHash means no local refs edits, so from here on the result
  // depends on the file alone.
  reader()->rootHash = reader()->committedRootHash;

  // The commit record the reader knows was overwritten: the tail does not continue its history.
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c2"), SQLITE_OK);
  std::vector<uint8_t> bytes = readFile(path_);
  // Steps one root record back from the end of the log the reader knows, which lands in its last
  // commit record. XOR with 0xFF flips every bit, so the byte is sure to differ.
  bytes[static_cast<size_t>(reader()->logStart + reader()->logLength - kRootRecordSize)] ^= 0xFF;
  writeFile(path_, bytes);
  EXPECT_EQ(chunkStoreIncrementalTailRefresh(reader()), SQLITE_MISMATCH);
}

TEST_P(RefreshTest, ManyNewChunksAreFoldedIntoTheSortedIndex) {
  std::vector<std::string> chunks;
  // Far more chunks than the single one that another test finds still in the recent table after a
  // refresh; this many must leave that table empty.
  for (int i = 0; i < 4200; ++i) chunks.push_back("bulk chunk " + std::to_string(i));
  const int32_t indexedBefore = reader()->index.count;
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c2", chunks), SQLITE_OK);

  EXPECT_EQ(refresh(), 1);
  EXPECT_EQ(reader()->reloadCount, 0u);
  EXPECT_EQ(reader()->recent.count, 0);
  // commitBranches also puts the head's commit chunk and the refs blob, so the index grows by more
  // than the 4200 bulk chunks and the check is a lower bound.
  EXPECT_GE(reader()->index.count, indexedBefore + 4200);
  // Probes the first and last new chunk and one from before the refresh, since folding must keep
  // the old entries too. The index is searched directly so that the recent table cannot answer for
  // it.
  for (const char* probe : {"bulk chunk 0", "bulk chunk 4199", "first data of c1"}) {
    const ProllyHash hash = hashOf(probe);
    EXPECT_GE(chunkStoreSearchIndex(reader()->index.entries, reader()->index.count, &hash), 0) << probe;
  }
}

TEST_P(RefreshTest, FileReplacedByRenameWithTheSameHistoryIsReloaded) {
  const std::string staged = dir_.file("lib.db.new");
  // The copy starts with the reader's history and then gains c2, so the file renamed into place is
  // a different file that continues the same store.
  writeFile(staged, readFile(path_));
  {
    // The inner scope closes the copy before it is renamed.
    OpenedStore copy(staged);
    ASSERT_EQ(copy.openResult(), SQLITE_OK);
    ASSERT_EQ(commitBranches(copy.get(), {"main"}, "c2"), SQLITE_OK);
  }
  ASSERT_EQ(std::rename(staged.c_str(), path_.c_str()), 0);

  int changed = 0;
  int replaced = 0;
  // Detection only reports: the refresh below still sees the change and does the reload itself.
  ASSERT_EQ(chunkStoreDetectExternalChanges(reader(), &changed, &replaced), SQLITE_OK);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(refresh(), 1);
  EXPECT_EQ(reader()->reloadCount, 1u);
  EXPECT_FALSE(reader()->moved);
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c2"))));
  // A writer still holding the old file follows to the new one when it takes the lock, and the reader
  // replays its commit there.
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c3"), SQLITE_OK);
  EXPECT_EQ(writer()->reloadCount, 1u);
  EXPECT_EQ(refresh(), 1);
  EXPECT_EQ(reader()->reloadCount, 1u);
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c3"))));
}

TEST_P(RefreshTest, ReloadKeepsAReadOnlyStoreReadOnly) {
  OpenedStore readOnly(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB);
  ASSERT_EQ(readOnly.openResult(), SQLITE_OK);
  ASSERT_TRUE(readOnly->readOnly);
  // The file is unchanged, so the flag is what makes the refresh reopen it; the reopened store
  // must not come back writable.
  readOnly->forceReload = true;
  int changed = 0;
  ASSERT_EQ(chunkStoreRefreshIfChanged(readOnly.get(), &changed), SQLITE_OK);
  EXPECT_EQ(readOnly->reloadCount, 1u);
  EXPECT_TRUE(readOnly->readOnly);
}

TEST_P(RefreshTest, FileReplacedByAnUnrelatedStoreMarksTheStoreMoved) {
  const std::string other = dir_.file("other.db");
  ASSERT_EQ(seedStore(other, "unrelated"), SQLITE_OK);
  ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);

  // The foreign contents are not taken in, so no change is reported and the store goes on showing
  // c1. The moved flag is what tells the caller.
  EXPECT_EQ(refresh(), 0);
  EXPECT_TRUE(reader()->moved);
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c1"))));

  ASSERT_EQ(chunkStoreLockAndRefreshChanged(reader(), nullptr), SQLITE_OK);
  EXPECT_TRUE(reader()->moved);
  const std::string data = "edit after the move";
  // A moved store still accepts puts; the refusal comes at the commit. The rollback then drops the
  // staged chunk before the lock is released.
  ASSERT_EQ(chunkStorePut(reader(), reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()),
                          nullptr),
            SQLITE_OK);
  EXPECT_EQ(chunkStoreCommit(reader()), SQLITE_READONLY);
  chunkStoreRollback(reader());
  chunkStoreUnlock(reader());
}

TEST_P(RefreshTest, LockedRefreshCutsOffACrashedWritersPartialBatch) {
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c2"), SQLITE_OK);
  const int64_t committedEnd = writer()->fileEnd;
  // A batch that never got its root record: a chunk header and half a body.
  std::vector<uint8_t> bytes = readFile(path_);
  // On the aligned VFS the file may end short of the append position, so zeros fill the gap and
  // the partial batch starts exactly at committedEnd.
  bytes.resize(static_cast<size_t>(committedEnd), 0);
  uint8_t header[kChunkRecordHeaderSize];
  // The header announces 1000 body bytes but only 400 follow, so the record runs past the end of
  // the file.
  encodeChunkRecordHeader(header, hashOf("lost"), 1000);
  bytes.insert(bytes.end(), header, header + kChunkRecordHeaderSize);
  bytes.insert(bytes.end(), 400, 0x42);
  writeFile(path_, bytes);

  // With the lock held no other writer can be midway through a batch, so bytes after the last
  // commit are leftovers and may be cut off.
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(reader(), nullptr), SQLITE_OK);
  EXPECT_EQ(reader()->fileEnd, committedEnd);
  EXPECT_EQ(static_cast<int64_t>(readFile(path_).size()), committedEnd);
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c2"))));
  chunkStoreUnlock(reader());
}

TEST_P(RefreshTest, ReloadRefusesToDropUncommittedLogChunks) {
  // The counter alone blocks the reload, even a forced one. The caller gets SQLITE_BUSY_SNAPSHOT
  // with changed set to 0, not left at -1.
  reader()->uncommittedLogChunks = 1;
  reader()->forceReload = true;
  int changed = -1;
  EXPECT_EQ(chunkStoreRefreshIfChanged(reader(), &changed), SQLITE_BUSY_SNAPSHOT);
  EXPECT_EQ(changed, 0);
  // The count was set by hand with no chunks behind it, so it is put back before the fixture
  // closes the store.
  reader()->uncommittedLogChunks = 0;
}

TEST_P(RefreshTest, ForcedReloadKeepsPendingChunksAndEmptiesTheRecentTable) {
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c2", {"chunk of c2"}), SQLITE_OK);
  ASSERT_EQ(refresh(), 1);
  ASSERT_GT(reader()->recent.count, 0);
  // The pending arrays need room before slot 0 is filled by hand below.
  ASSERT_EQ(chunkStoreGrowPending(reader()), SQLITE_OK);
  reader()->pending.entries[0] = ChunkIndexEntry{hashOf("pending"), 7, 0};
  reader()->pending.zeroTails[0] = 0;
  reader()->pending.count = 1;

  reader()->forceReload = true;
  // Set by hand as well: a reload that finds the store's own history at the path clears the flag.
  reader()->moved = true;
  EXPECT_EQ(refresh(), 1);
  EXPECT_FALSE(reader()->moved);
  EXPECT_EQ(reader()->reloadCount, 1u);
  EXPECT_EQ(reader()->recent.count, 0);
  EXPECT_EQ(reader()->pending.count, 1);
  EXPECT_TRUE(readerHolds("chunk of c2"));
}

TEST_P(RefreshTest, DiskMatchesMemoryUntilAnotherWriterCommits) {
  EXPECT_TRUE(chunkStoreDiskStateMatchesMemory(reader()));
  ASSERT_EQ(commitBranches(writer(), {"main"}, "c2"), SQLITE_OK);
  EXPECT_FALSE(chunkStoreDiskStateMatchesMemory(reader()));
  // The state is compared per connection: the writer's memory matches the disk right after its own
  // commit, while the reader lags until it refreshes.
  EXPECT_TRUE(chunkStoreDiskStateMatchesMemory(writer()));
  ASSERT_EQ(refresh(), 1);
  EXPECT_TRUE(chunkStoreDiskStateMatchesMemory(reader()));
}

TEST_P(RefreshTest, BranchTipIsReadFromDiskWithoutTouchingTheModel) {
  ASSERT_EQ(commitBranches(writer(), {"main", "dev"}, "c2"), SQLITE_OK);
  ProllyHash tip{};
  int found = 0;
  ASSERT_EQ(chunkStoreReadDiskBranchTip(reader(), "dev", &tip, &found), SQLITE_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(hex(tip), hex(hashOf(commitChunk("c2"))));
  EXPECT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c1"))));
  // The disk already has main and dev, so a count of 1 shows that the lookup did not replace the
  // reader's loaded refs.
  EXPECT_EQ(reader()->refs.branchCount, 1);

  ASSERT_EQ(chunkStoreReadDiskBranchTip(reader(), "absent", &tip, &found), SQLITE_OK);
  EXPECT_EQ(found, 0);
  // The tip may be null when only the existence of the branch matters.
  ASSERT_EQ(chunkStoreReadDiskBranchTip(writer(), "main", nullptr, &found), SQLITE_OK);
  EXPECT_EQ(found, 1);
}

// The head a branch has on disk, as a hex text; "absent" when the disk has no such branch.
std::string diskTip(ChunkStore* store, const char* branch) {
  ProllyHash tip{};
  int found = 0;
  EXPECT_EQ(chunkStoreReadDiskBranchTip(store, branch, &tip, &found), SQLITE_OK);
  return found ? hex(tip) : "absent";
}

// Edits of the loaded refs that were never committed, stored as a root or not, are not on disk.
void expectUncommittedEditsUnseen(ChunkStore* store) {
  const ProllyHash committed = hashOf(commitChunk("c1"));
  const ProllyHash edited = hashOf(commitChunk("c9"));
  ASSERT_EQ(chunkStoreUpdateBranch(store, "main", &edited), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(store, "dev", &edited), SQLITE_OK);
  EXPECT_EQ(diskTip(store, "main"), hex(committed));
  EXPECT_EQ(diskTip(store, "dev"), "absent");
  // This replaces the root in memory without committing it, so the same disk answers are checked a
  // second time.
  ASSERT_EQ(chunkStoreSerializeRefs(store), SQLITE_OK);
  EXPECT_EQ(diskTip(store, "main"), hex(committed));
  EXPECT_EQ(diskTip(store, "dev"), "absent");
  // The edit is still in the model, so the lookups did not get their answers by reloading over it.
  EXPECT_EQ(hex(branchHead(store, "main")), hex(edited));
}

TEST_P(RefreshTest, BranchTipOnDiskLeavesOutEditsNeverCommitted) { expectUncommittedEditsUnseen(writer()); }

// A memory store has no file to read the tip from, yet the answer must still be the last commit
// and not the edited refs.
TEST(BranchTipWithoutFile, IsTheLastCommittedOneNotTheEditedModel) {
  OpenedStore store(":memory:");
  ASSERT_EQ(store.openResult(), SQLITE_OK);
  ASSERT_EQ(commitBranches(store.get(), {"main"}, "c1"), SQLITE_OK);
  expectUncommittedEditsUnseen(store.get());
}

// Names the two runs in the test output; gtest wants such suffixes to be plain alphanumeric text.
std::string vfsName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "AlignedBatches" : "Unix"; }
INSTANTIATE_TEST_SUITE_P(Vfs, RefreshTest, ::testing::Values(false, true), vfsName);

TEST(RefreshWithoutFile, StoreOpenedBeforeTheFileExistedFollowsItsFirstCommit) {
  TempDir dir;
  const std::string path = dir.file("new.db");
  OpenedStore reader(path);
  ASSERT_EQ(reader.openResult(), SQLITE_OK);
  // Opening a path with no file succeeds and leaves file null. A refresh in that state is no error
  // and reports no change.
  ASSERT_EQ(reader->file, nullptr);
  int changed = -1;
  ASSERT_EQ(chunkStoreRefreshIfChanged(reader.get(), &changed), SQLITE_OK);
  EXPECT_EQ(changed, 0);

  ASSERT_EQ(seedStore(path), SQLITE_OK);
  // Another connection has created the file by now, and this refresh opens it for the first time.
  ASSERT_EQ(chunkStoreRefreshIfChanged(reader.get(), &changed), SQLITE_OK);
  EXPECT_EQ(changed, 1);
  EXPECT_NE(reader->file, nullptr);
  EXPECT_EQ(hex(branchHead(reader.get(), "main")), hex(hashOf(commitChunk("c1"))));
}

}  // namespace

namespace {

// Every allocation of a refresh fails in turn: each attempt ends in SQLITE_NOMEM with the store's view
// as it was, or succeeds with the new commit (the sanitizer build checks for leaks).
class RefreshOutOfMemory : public RefreshTest {
 protected:
  // The allocator is installed before the base fixture opens a store. The c2 commit stays unread
  // by the reader, so each attempt has something to load.
  void SetUp() override {
    alloc_faults::install();
    RefreshTest::SetUp();
    ASSERT_EQ(commitBranches(writer(), {"main", "dev"}, "c2", {"chunk a", "chunk b", "chunk c"}), SQLITE_OK);
  }
  // Switches the failures off however the test ended, before the base class closes its stores.
  ~RefreshOutOfMemory() override { alloc_faults::failFrom(0); }

  // Repeats the attempt with the failure point moved one allocation further each time. If a
  // refresh needs 12 allocations, n = 1 to 12 end in SQLITE_NOMEM and n = 13 succeeds. This works
  // only because a failed attempt leaves the store as it was, so the next one starts from the same
  // state.
  template <typename Attempt>
  void failEachAllocation(Attempt attempt) {
    const ProllyHash before = reader()->rootHash;
    int n = 1;
    for (;; ++n) {
      // Bounds the loop in case an attempt keeps failing whatever n is.
      ASSERT_LT(n, 10000) << "never succeeded";
      alloc_faults::failFrom(n);
      const int rc = attempt();
      // Failures go off before the checks, which call into the store themselves.
      alloc_faults::failFrom(0);
      if (rc == SQLITE_OK) break;
      ASSERT_EQ(rc, SQLITE_NOMEM) << "allocation " << n;
      ASSERT_EQ(hex(reader()->rootHash), hex(before)) << "allocation " << n;
      ASSERT_EQ(hex(branchHead(reader(), "main")), hex(hashOf(commitChunk("c1")))) << "allocation " << n;
      // A failed attempt under the lock must have given it back, or the depth would grow with each
      // round.
      ASSERT_EQ(reader()->lockDepth, 0);
    }
    // Success at n = 1 would mean that the armed failure was never hit and the loop proved
    // nothing.
    EXPECT_GT(n, 1) << "no allocation was tried";
    EXPECT_EQ(hex(branchHead(reader(), "dev")), hex(hashOf(commitChunk("c2"))));
    EXPECT_TRUE(readerHolds("chunk b"));
  }
};

TEST_P(RefreshOutOfMemory, IncrementalRefresh) {
  failEachAllocation([&] { return chunkStoreRefreshIfChanged(reader(), nullptr); });
  // Also shows that running out of memory does not push the incremental path into a full reload.
  EXPECT_EQ(reader()->reloadCount, 0u);
}

TEST_P(RefreshOutOfMemory, ReloadUnderTheLock) {
  failEachAllocation([&] { return chunkStoreLockAndRefreshChanged(reader(), nullptr); });
  // Failed attempts are not counted; only the one that succeeded adds a reload, and it still holds
  // the lock released below.
  EXPECT_EQ(reader()->reloadCount, 1u);
  chunkStoreUnlock(reader());
}

INSTANTIATE_TEST_SUITE_P(Vfs, RefreshOutOfMemory, ::testing::Values(false, true), vfsName);

}  // namespace
