// The refs model as the store's root: stored as a pending refs blob, committed, reopened, reloaded,
// installed from a received blob and cleared. A default branch that names no branch is refused before
// it can make the store impossible to open again.
#include <gtest/gtest.h>

#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "refs_ops_support.h"
#include "store_fixture.h"

namespace refs_ops_root_test {
namespace {

// Neither hash belongs to a chunk that these tests put, so storing refs must not need the commits
// they point to.
const ProllyHash kA = filledHash(0xA1);
const ProllyHash kB = filledHash(0xB2);

ProllyHash hashOfBytes(const Bytes& bytes) {
  ProllyHash h;
  prollyHashCompute(bytes.data(), bytes.size(), &h);
  return h;
}

// Copies the chunk out of the buffer that chunkStoreGet hands over, then frees that buffer. A
// failed get gives an empty vector, which cannot pass for a refs blob because a blob has at least
// its version byte.
Bytes storedChunk(ChunkStore* store, const ProllyHash& hash) {
  uint8_t* data = nullptr;
  int32_t length = 0;
  if (chunkStoreGet(store, &hash, &data, &length) != SQLITE_OK) return {};
  Bytes bytes(data, data + length);
  sqlite3_free(data);
  return bytes;
}

class RefsRoot : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

TEST_F(RefsRoot, StoredRefsComeBackAfterReopen) {
  ExpectedRefs expected;
  // Entries are listed in the order in which the calls below add them, because the blob keeps that
  // order. dev carries kA as its working set, while main leaves it out and so expects the all-zero
  // hash.
  expected.branches = {{"main", kA}, {"dev", kB, kA}};
  // The two null pointers passed to chunkStoreAddTagFull are expected as empty strings, that is,
  // as zero lengths in the blob.
  expected.tags = {{"v1", kA, "", "", 42, "release"}};
  expected.sequences = {{"notes", 17}};
  {
    OpenedStore s(path_);
    ASSERT_EQ(s.openResult(), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddBranch(s.get(), "dev", &kB), SQLITE_OK);
    ASSERT_EQ(chunkStoreSetBranchWorkingSet(s.get(), "dev", &kA), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddTagFull(s.get(), "v1", &kA, nullptr, nullptr, 42, "release"), SQLITE_OK);
    ASSERT_EQ(chunkStoreBumpSequence(s.get(), "notes", 17), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(s.get()), SQLITE_OK);
    // The root is the hash of the encoded blob, and serializing sets it before any commit.
    EXPECT_EQ(s->rootHash, hashOfBytes(expected.bytes()));
    EXPECT_EQ(storedChunk(s.get(), s->rootHash), expected.bytes()) << "pending until the commit";
    ASSERT_EQ(chunkStoreCommit(s.get()), SQLITE_OK);
  }
  OpenedStore reopened(path_);
  ASSERT_EQ(reopened.openResult(), SQLITE_OK);
  EXPECT_EQ(reopened->rootHash, hashOfBytes(expected.bytes()));
  EXPECT_EQ(encodedRefs(reopened->refs), expected.bytes());
}

// Deleting or renaming the default branch leaves a model no store may be opened with: storing it is
// refused, nothing is put and the root stays; the committed store stays openable.
TEST_F(RefsRoot, DefaultBranchWithoutItsBranchIsNotStored) {
  OpenedStore s(path_);
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(s.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(s.get()), SQLITE_OK);
  const ProllyHash committed = s->rootHash;

  ASSERT_EQ(chunkStoreDeleteBranch(s.get(), "main"), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "trunk", &kA), SQLITE_OK);  // a rename
  // The default is still main, which no longer names a branch, although trunk holds the same
  // commit.
  EXPECT_EQ(chunkStoreSerializeRefs(s.get()), SQLITE_MISUSE);
  EXPECT_EQ(s->rootHash, committed);
  EXPECT_EQ(s->pending.count, 0);
  ASSERT_EQ(chunkStoreCommit(s.get()), SQLITE_OK);

  // Naming the renamed branch as default makes the model storable again.
  ASSERT_EQ(chunkStoreSetDefaultBranch(s.get(), "trunk"), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(s.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(s.get()), SQLITE_OK);
  // s lives until the end of the test, so it is closed by hand before the file is opened again.
  chunkStoreClose(s.get());

  OpenedStore reopened(path_);
  ASSERT_EQ(reopened.openResult(), SQLITE_OK);
  ExpectedRefs expected;
  expected.defaultBranch = "trunk";
  expected.branches = {{"trunk", kA}};
  EXPECT_EQ(encodedRefs(reopened->refs), expected.bytes());
}

TEST(RefsRootInMemory, ReloadGoesBackToTheStoredModel) {
  OpenedStore s(":memory:");
  ASSERT_EQ(s.openResult(), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
  EXPECT_EQ(chunkStoreReloadRefs(s.get()), SQLITE_OK) << "an empty root changes nothing";
  EXPECT_EQ(s->refs.branchCount, 1);

  ASSERT_EQ(chunkStoreSerializeRefs(s.get()), SQLITE_OK);
  // Snapshot of the model that the root now names. The two edits after it change only the model,
  // so the reload must return main to kA and drop sequence t. No commit is needed, as the blob can
  // be read while still pending.
  const Bytes stored = encodedRefs(s->refs);
  ASSERT_EQ(chunkStoreUpdateBranch(s.get(), "main", &kB), SQLITE_OK);
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t", 3), SQLITE_OK);
  ASSERT_EQ(chunkStoreReloadRefs(s.get()), SQLITE_OK);
  EXPECT_EQ(encodedRefs(s->refs), stored);
}

TEST(RefsRootInMemory, InstallingABlob) {
  OpenedStore s(":memory:");
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(s.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(s.get()), SQLITE_OK);
  const ProllyHash committed = s->rootHash;
  const Bytes before = encodedRefs(s->refs);

  ExpectedRefs received;
  received.branches = {{"main", kB}};
  received.remotes = {{"origin", "https://example.org/lib"}};
  received.tracking = {{"origin", "main", kB}};
  Bytes blob = received.bytes();

  EXPECT_EQ(chunkStoreInstallRefsBlob(s.get(), nullptr, 10), SQLITE_ERROR);
  EXPECT_EQ(chunkStoreInstallRefsBlob(s.get(), blob.data(), 0), SQLITE_ERROR);
  // One extra byte after a complete blob is enough for a refusal, so the decoder must account for
  // the whole input.
  Bytes damaged = blob;
  damaged.push_back(0);
  EXPECT_EQ(chunkStoreInstallRefsBlob(s.get(), damaged.data(), static_cast<int32_t>(damaged.size())), SQLITE_CORRUPT);
  EXPECT_EQ(encodedRefs(s->refs), before);
  EXPECT_EQ(s->rootHash, committed);

  // Set by hand to show that a successful install clears it.
  s->refsLoadFailed = true;
  ASSERT_EQ(chunkStoreInstallRefsBlob(s.get(), blob.data(), static_cast<int32_t>(blob.size())), SQLITE_OK);
  EXPECT_EQ(encodedRefs(s->refs), blob);
  EXPECT_EQ(s->rootHash, hashOfBytes(blob));
  EXPECT_EQ(s->committedRootHash, committed) << "durable only with the next commit";
  EXPECT_FALSE(s->refsLoadFailed);
  EXPECT_EQ(storedChunk(s.get(), s->rootHash), blob);

  // Rollback drops the installed blob and returns the model to that of the committed root, with
  // main at kA and no remote.
  chunkStoreRollback(s.get());
  EXPECT_EQ(encodedRefs(s->refs), before);
}

TEST(RefsRootInMemory, ClearingKeepsTheDefaultBranch) {
  OpenedStore s(":memory:");
  // The default may name a branch that does not exist yet. By the time chunkStoreSerializeRefs
  // checks it, dev has been added.
  ASSERT_EQ(chunkStoreSetDefaultBranch(s.get(), "dev"), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "dev", &kA), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddRemote(s.get(), "origin", "u"), SQLITE_OK);
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t", 1), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(s.get()), SQLITE_OK);
  chunkStoreClearRefs(s.get());
  EXPECT_TRUE(prollyHashIsEmpty(&s->rootHash));
  // The default name survives while the lists are expected empty. Such a model would be refused as
  // a root, yet encodedRefs can still compare it, because the plain encoder does not require the
  // default branch to exist.
  ExpectedRefs expected;
  expected.defaultBranch = "dev";
  EXPECT_EQ(encodedRefs(s->refs), expected.bytes());
}

}  // namespace
}  // namespace refs_ops_root_test
