// The seed commit: which stores get one, what it holds, and that of two connections seeding the
// same file only the first writes.
#include "objects/seed_commit.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "vc_fixture.h"

namespace {

// Runs the seeding call against in-memory stores and against one file opened by several
// connections, then reads the result back through the branch head and the commit object. The
// in-memory tests cover an empty store, stores with prepared branches, and a call that fails.
// SeedOnFile first commits a file whose main branch has an empty head, so the connections in its
// tests start from that state. The head lookup starts from a filler hash, so a lookup that left
// its output alone could not pass for an empty head or a seed.
ProllyHash existingBranchHead(ChunkStore* store, const char* name) {
  ProllyHash head = filledHash(0xEE);
  EXPECT_EQ(chunkStoreFindBranch(store, name, &head), SQLITE_OK) << name;
  return head;
}

TEST(SeedCommit, FirstBranchOfAnEmptyStore) {
  MemoryStore store;
  ProllyHash seed{};
  int seeded = 0;
  ASSERT_EQ(vaskmereSeedStoreIfNeeded(store.get(), {}, "main", &seed, &seeded), SQLITE_OK);
  ASSERT_EQ(seeded, 1);
  EXPECT_TRUE(existingBranchHead(store.get(), "main") == seed);
  EXPECT_STREQ(store.store.refs.defaultBranch, "main");
  VaskmereCommit commit;
  ASSERT_EQ(vaskmereLoadCommitFromStore(store.get(), &seed, &commit), SQLITE_OK);
  EXPECT_EQ(commit.parentCount, 0);
  EXPECT_TRUE(prollyHashIsEmpty(&commit.parent));
  EXPECT_TRUE(prollyHashIsEmpty(&commit.catalog));
  EXPECT_STREQ(commit.message, kSeedCommitMessage);
  // The {} passed as author gives neither name nor email: the name falls back to the default,
  // while the email stays empty.
  EXPECT_STREQ(commit.authorName, kDefaultCommitAuthor);
  EXPECT_STREQ(commit.authorEmail, "");
  vaskmereCommitClear(&commit);

  // Seeded once: every later attempt finds the head.
  ProllyHash again{};
  // seeded still holds 1 from the first call, so the 0 expected below proves that a call which
  // seeds nothing still writes the flag.
  ASSERT_EQ(vaskmereSeedStoreIfNeeded(store.get(), {}, "main", &again, &seeded), SQLITE_OK);
  EXPECT_EQ(seeded, 0);
  EXPECT_TRUE(existingBranchHead(store.get(), "main") == seed);
}

TEST(SeedCommit, OnlyTheOneEmptyBranchOfThatName) {
  const ProllyHash none{};
  const ProllyHash some = filledHash(0x11);
  const struct {
    const char* what;
    std::vector<std::pair<const char*, ProllyHash>> branches;
    const char* seedBranch;
    int seeded;
  } cases[] = {
      {"the one empty branch", {{"main", none}}, "main", 1},
      {"another branch", {{"dev", none}}, "main", 0},
      {"a branch with a head", {{"main", some}}, "main", 0},
      {"two branches", {{"main", none}, {"dev", none}}, "main", 0},
      {"no name given", {{"main", none}}, nullptr, 0},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    for (const auto& [name, head] : c.branches) ASSERT_EQ(chunkStoreAddBranch(store.get(), name, &head), SQLITE_OK);
    ProllyHash seed{};
    // 7 is neither answer, so a call that returned without writing the flag would fail in every
    // row, including those that expect 0.
    int seeded = 7;
    ASSERT_EQ(vaskmereSeedStoreIfNeeded(store.get(), {"Ann", "ann@example.com"}, c.seedBranch, &seed, &seeded),
              SQLITE_OK)
        << c.what;
    EXPECT_EQ(seeded, c.seeded) << c.what;
    if (c.seeded) {
      EXPECT_TRUE(existingBranchHead(store.get(), c.seedBranch) == seed) << c.what;
      VaskmereCommit commit;
      ASSERT_EQ(vaskmereLoadCommitFromStore(store.get(), &seed, &commit), SQLITE_OK);
      EXPECT_STREQ(commit.authorName, "Ann");
      vaskmereCommitClear(&commit);
    }
  }
}

TEST(SeedCommit, AFailedSeedLeavesNoHeadBehind) {
  MemoryStore store;
  ProllyHash seed{};
  int seeded = 0;
  // On an empty store a null name is a misuse, whereas the "no name given" row above, with a
  // branch present, returns SQLITE_OK and merely seeds nothing.
  EXPECT_EQ(vaskmereSeedStoreIfNeeded(store.get(), {}, nullptr, &seed, &seeded), SQLITE_MISUSE);
  EXPECT_EQ(seeded, 0);
  EXPECT_EQ(store.store.refs.branchCount, 0);
  EXPECT_EQ(store.store.pending.count, 0);
}

class SeedOnFile : public ::testing::Test {
 protected:
  // The refs are edited first, then serialized, then committed. The creator goes out of scope
  // here, before a test opens its own connections.
  void SetUp() override {
    FileStore creator(path_);
    const ProllyHash none{};
    ASSERT_EQ(chunkStoreAddBranch(creator.get(), "main", &none), SQLITE_OK);
    ASSERT_EQ(chunkStoreSetDefaultBranch(creator.get(), "main"), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(creator.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(creator.get()), SQLITE_OK);
  }
  TempFolder folder_;
  // Must stay declared after folder_, because members are initialized in declaration order and
  // this one calls folder_.
  const std::string path_ = folder_.file("notes.vaskmere");
};

TEST_F(SeedOnFile, TwoConnectionsSeedOnce) {
  FileStore a(path_);
  // Opened before a seeds, so b's first view of the file predates the seed.
  FileStore b(path_);
  ProllyHash seedA{}, seedB{};
  int seededA = 0, seededB = 0;
  ASSERT_EQ(vaskmereSeedStoreIfNeeded(a.get(), {}, "main", &seedA, &seededA), SQLITE_OK);
  EXPECT_EQ(seededA, 1);
  // b still sees the empty branch until it takes the lock; there it finds a's seed and takes it as
  // its head instead of writing another.
  ASSERT_EQ(vaskmereSeedStoreIfNeeded(b.get(), {}, "main", &seedB, &seededB), SQLITE_OK);
  // The flag is 1 although b wrote nothing: it says that the seed is the head b now has, not that
  // this call created it.
  EXPECT_EQ(seededB, 1);
  EXPECT_TRUE(seedB == seedA);
  FileStore reader(path_);
  EXPECT_TRUE(existingBranchHead(reader.get(), "main") == seedA);
}

// A branch that moved past its seed before b took the lock is no seed to take over.
TEST_F(SeedOnFile, LaterHeadOfAnotherConnectionIsNotTakenAsSeed) {
  FileStore a(path_);
  FileStore b(path_);
  ProllyHash seedA{};
  int seededA = 0;
  ASSERT_EQ(vaskmereSeedStoreIfNeeded(a.get(), {}, "main", &seedA, &seededA), SQLITE_OK);
  // The new commit has the seed as its parent, so b has to tell the seed itself from a head that
  // descends from it.
  const ProllyHash next = storeCommit(a.get(), {seedA}, "next");
  ASSERT_EQ(chunkStoreUpdateBranch(a.get(), "main", &next), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(a.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(a.get()), SQLITE_OK);
  ProllyHash seedB{};
  int seededB = 7;
  ASSERT_EQ(vaskmereSeedStoreIfNeeded(b.get(), {}, "main", &seedB, &seededB), SQLITE_OK);
  // Meeting a later head is no error: the call returns SQLITE_OK and replaces the 7 with 0.
  EXPECT_EQ(seededB, 0);
  FileStore reader(path_);
  EXPECT_TRUE(existingBranchHead(reader.get(), "main") == next);
}

TEST_F(SeedOnFile, ReadOnlyStoreIsNeverSeeded) {
  ChunkStore store{};
  ASSERT_EQ(chunkStoreOpen(&store, nullptr, path_.c_str(), SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB), SQLITE_OK);
  ProllyHash seed{};
  int seeded = 0;
  // Being unable to write is not reported as a failure; the caller learns of it only through
  // seeded being 0.
  EXPECT_EQ(vaskmereSeedStoreIfNeeded(&store, {}, "main", &seed, &seeded), SQLITE_OK);
  EXPECT_EQ(seeded, 0);
  chunkStoreClose(&store);
  FileStore reader(path_);
  EXPECT_TRUE(existingBranchHead(reader.get(), "main") == ProllyHash{});
}

}  // namespace
