// Two connections edit the refs of one file from the same commit; the second to commit merges its
// edits over the first one's or, when they collide, fails with SQLITE_BUSY_SNAPSHOT and keeps its own
// refs. A forced refresh reloads only when the disk moved on.
#include <gtest/gtest.h>

#include <functional>

#include "chunkstore/chunk_store_lock.h"
#include "chunkstore/chunk_store_ops.h"
#include "chunkstore/refs_local_edits.h"
#include "chunkstore/refs_operations.h"
#include "refs_ops_support.h"
#include "store_fixture.h"

namespace {

const ProllyHash kBase = filledHash(0x01);
const ProllyHash kFirst = filledHash(0x02);
const ProllyHash kSecond = filledHash(0x03);

using Edit = std::function<void(ChunkStore*)>;

// Applies the edit, stores the refs and commits.
int commitEdit(ChunkStore* store, const Edit& edit) {
  edit(store);
  const int rc = chunkStoreSerializeRefs(store);
  return rc != SQLITE_OK ? rc : chunkStoreCommit(store);
}

Edit moveMain(const ProllyHash& to) {
  return [to](ChunkStore* s) { ASSERT_EQ(chunkStoreUpdateBranch(s, "main", &to), SQLITE_OK); };
}
Edit addBranch(const char* name) {
  return [name](ChunkStore* s) { ASSERT_EQ(chunkStoreAddBranch(s, name, &kFirst), SQLITE_OK); };
}
Edit bump(int64_t value) {
  return [value](ChunkStore* s) { ASSERT_EQ(chunkStoreBumpSequence(s, "t", value), SQLITE_OK); };
}
Edit deleteTag() {
  return [](ChunkStore* s) { ASSERT_EQ(chunkStoreDeleteTag(s, "v1"), SQLITE_OK); };
}
Edit retag() {
  return [](ChunkStore* s) {
    ASSERT_EQ(chunkStoreDeleteTag(s, "v1"), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddTagFull(s, "v1", &kSecond, "", "", 1, ""), SQLITE_OK);
  };
}

struct ConcurrentCase {
  const char* name;
  Edit first;   // committed first, by connection A
  Edit second;  // then by connection B, which read the same base
  int rc;
  std::function<ExpectedRefs()> result;  // what a third connection reads afterwards
};

ExpectedRefs baseRefs() {
  ExpectedRefs e;
  e.branches = {{"main", kBase}};
  e.tags = {{"v1", kBase, "", "", 1, ""}};
  e.sequences = {{"t", 5}};
  return e;
}

const ConcurrentCase kCases[] = {
    {"NewBranchesOnBothSides", addBranch("x"), addBranch("y"), SQLITE_OK,
     [] {
       ExpectedRefs e = baseRefs();
       e.branches = {{"main", kBase}, {"x", kFirst}, {"y", kFirst}};
       return e;
     }},
    {"MainMovedToDifferentCommits", moveMain(kFirst), moveMain(kSecond), SQLITE_BUSY_SNAPSHOT,
     [] {
       ExpectedRefs e = baseRefs();
       e.branches = {{"main", kFirst}};
       return e;
     }},
    {"MainMovedToTheSameCommit", moveMain(kFirst), moveMain(kFirst), SQLITE_OK,
     [] {
       ExpectedRefs e = baseRefs();
       e.branches = {{"main", kFirst}};
       return e;
     }},
    {"TagDeletedThatTheOtherChanged", retag(), deleteTag(), SQLITE_BUSY_SNAPSHOT,
     [] {
       ExpectedRefs e = baseRefs();
       e.tags = {{"v1", kSecond, "", "", 1, ""}};
       return e;
     }},
    {"TheirLargerSequenceStays", bump(12), bump(10), SQLITE_OK,
     [] {
       ExpectedRefs e = baseRefs();
       e.sequences = {{"t", 12}};
       return e;
     }},
    {"OurLargerSequenceWins", bump(12), bump(15), SQLITE_OK,
     [] {
       ExpectedRefs e = baseRefs();
       e.sequences = {{"t", 15}};
       return e;
     }},
};

class ConcurrentRefs : public ::testing::TestWithParam<ConcurrentCase> {
 protected:
  void SetUp() override {
    OpenedStore setup(path_);
    ASSERT_EQ(setup.openResult, SQLITE_OK);
    ASSERT_EQ(commitEdit(setup.get(),
                         [](ChunkStore* s) {
                           ASSERT_EQ(chunkStoreAddBranch(s, "main", &kBase), SQLITE_OK);
                           ASSERT_EQ(chunkStoreAddTagFull(s, "v1", &kBase, "", "", 1, ""), SQLITE_OK);
                           ASSERT_EQ(chunkStoreBumpSequence(s, "t", 5), SQLITE_OK);
                         }),
              SQLITE_OK);
  }
  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

TEST_P(ConcurrentRefs, SecondCommitMergesOrConflicts) {
  const ConcurrentCase& c = GetParam();
  OpenedStore a(path_), b(path_);
  ASSERT_EQ(a.openResult, SQLITE_OK);
  ASSERT_EQ(b.openResult, SQLITE_OK);
  const ProllyHash base = b->committedRootHash;

  ASSERT_EQ(commitEdit(a.get(), c.first), SQLITE_OK);
  c.second(b.get());
  ASSERT_EQ(chunkStoreSerializeRefs(b.get()), SQLITE_OK);
  const ProllyHash ours = b->rootHash;
  const Bytes ourModel = encodedRefs(b->refs);
  ASSERT_EQ(chunkStoreCommit(b.get()), c.rc);
  EXPECT_EQ(b->lockDepth, 0);

  if (c.rc != SQLITE_OK) {
    // The connection keeps its own model, root and base, so a retry conflicts again.
    EXPECT_EQ(encodedRefs(b->refs), ourModel);
    EXPECT_EQ(b->rootHash, ours);
    EXPECT_EQ(b->committedRootHash, base);
    EXPECT_EQ(chunkStoreCommit(b.get()), c.rc);
    // After the rollback a commit without refs edits must not bring the base's refs back.
    chunkStoreRollback(b.get());
    ASSERT_EQ(chunkStoreCommit(b.get()), SQLITE_OK);
  }
  OpenedStore reader(path_);
  ASSERT_EQ(reader.openResult, SQLITE_OK);
  EXPECT_EQ(encodedRefs(reader->refs), c.result().bytes());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConcurrentRefs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ForceRefresh : public ConcurrentRefs {};

TEST_F(ForceRefresh, ReloadsOnlyWhenTheDiskMovedOn) {
  OpenedStore a(path_), b(path_);
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(b.get(), nullptr), SQLITE_OK);
  const uint32_t reloads = b->reloadCount;
  EXPECT_EQ(chunkStoreForceRefresh(b.get()), SQLITE_OK);
  EXPECT_EQ(b->reloadCount, reloads) << "the disk matches memory";
  chunkStoreUnlock(b.get());

  ASSERT_EQ(commitEdit(a.get(), addBranch("x")), SQLITE_OK);
  // B edits under its lock after the forced refresh, as version control does.
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(b.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(chunkStoreForceRefresh(b.get()), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(b.get(), "x", nullptr), SQLITE_OK);
  ASSERT_EQ(commitEdit(b.get(), addBranch("y")), SQLITE_OK);
  chunkStoreUnlock(b.get());

  OpenedStore reader(path_);
  ExpectedRefs expected = baseRefs();
  expected.branches = {{"main", kBase}, {"x", kFirst}, {"y", kFirst}};
  EXPECT_EQ(encodedRefs(reader->refs), expected.bytes());
}

// A transaction pins the store's view, so its lock takes no refresh; the forced refresh then reloads
// and merges the transaction's refs edits over what another connection committed.
TEST_F(ForceRefresh, KeepsLocalRefsEditsAndRefusesMovedStores) {
  OpenedStore a(path_), b(path_);
  b->refreshPinned = true;
  addBranch("y")(b.get());
  ASSERT_EQ(chunkStoreSerializeRefs(b.get()), SQLITE_OK);
  ASSERT_EQ(commitEdit(a.get(), addBranch("x")), SQLITE_OK);

  ASSERT_EQ(chunkStoreLockAndRefreshChanged(b.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(b.get(), "x", nullptr), SQLITE_NOTFOUND) << "pinned";
  ASSERT_EQ(chunkStoreForceRefresh(b.get()), SQLITE_OK);
  EXPECT_TRUE(b->refreshPinned);
  EXPECT_EQ(chunkStoreFindBranch(b.get(), "x", nullptr), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(b.get(), "y", nullptr), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(b.get()), SQLITE_OK);
  b->moved = true;
  EXPECT_EQ(chunkStoreForceRefresh(b.get()), SQLITE_READONLY);
  b->moved = false;
  chunkStoreUnlock(b.get());
}

}  // namespace
