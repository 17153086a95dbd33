// Edits of the refs model: results of each operation, and the exact entry order after adds and
// deletes, pinned by the bytes of the refs blob (the order feeds the root hash).
#include <gtest/gtest.h>

#include "chunkstore/refs/refs_operations.h"
#include "refs_ops_support.h"
#include "support/alloc_faults.h"

namespace {

const ProllyHash kA = filledHash(0xA1);
const ProllyHash kB = filledHash(0xB2);
const ProllyHash kC = filledHash(0xC3);

// Deleting fills the hole with the last entry instead of shifting the rest, so main, second, third
// becomes third, second. Code that keeps an index or a pointer to an entry across a delete may
// then look at another branch.
TEST(RefsBranches, DeletingMovesTheLastBranchIntoTheFreedSlot) {
  ModelStore s;
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "second", &kB), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "third", &kC), SQLITE_OK);
  ASSERT_EQ(chunkStoreSetBranchWorkingSet(s.get(), "second", &kC), SQLITE_OK);
  // The default has to leave main before main is deleted: a model whose default names no branch
  // cannot be stored, as the snapshot test below shows, and this test compares the stored bytes.
  ASSERT_EQ(chunkStoreSetDefaultBranch(s.get(), "third"), SQLITE_OK);

  ASSERT_EQ(chunkStoreDeleteBranch(s.get(), "main"), SQLITE_OK);
  ExpectedRefs expected;
  expected.defaultBranch = "third";
  // The third value is the working set; second keeps its own although its neighbour was replaced.
  expected.branches = {{"third", kC}, {"second", kB, kC}};
  EXPECT_EQ(encodedRefs(s->refs), expected.bytes());

  // Deleting the last entry moves nothing; an add appends.
  ASSERT_EQ(chunkStoreDeleteBranch(s.get(), "second"), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "fourth", &kA), SQLITE_OK);
  expected.branches = {{"third", kC}, {"fourth", kA}};
  EXPECT_EQ(encodedRefs(s->refs), expected.bytes());
}

TEST(RefsBranches, LookupsUpdatesAndRefusals) {
  ModelStore s;
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
  // The refused add must not touch the existing entry either: the lookup below still finds kA, not
  // kB.
  EXPECT_EQ(chunkStoreAddBranch(s.get(), "main", &kB), SQLITE_ERROR);
  EXPECT_EQ(chunkStoreAddBranch(s.get(), nullptr, &kB), SQLITE_MISUSE);
  EXPECT_EQ(chunkStoreAddBranch(s.get(), "Main", &kB), SQLITE_OK) << "names are case-sensitive";

  ProllyHash commit{};
  EXPECT_EQ(chunkStoreFindBranch(s.get(), "main", &commit), SQLITE_OK);
  EXPECT_EQ(commit, kA);
  // A null output pointer turns the lookup into a plain test for existence.
  EXPECT_EQ(chunkStoreFindBranch(s.get(), "main", nullptr), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(s.get(), "mai", nullptr), SQLITE_NOTFOUND);
  EXPECT_EQ(chunkStoreFindBranch(s.get(), nullptr, nullptr), SQLITE_NOTFOUND);

  ASSERT_EQ(chunkStoreUpdateBranch(s.get(), "main", &kC), SQLITE_OK);
  ASSERT_EQ(chunkStoreFindBranch(s.get(), "main", &commit), SQLITE_OK);
  EXPECT_EQ(commit, kC);
  EXPECT_EQ(chunkStoreUpdateBranch(s.get(), "gone", &kC), SQLITE_NOTFOUND);
  EXPECT_EQ(chunkStoreDeleteBranch(s.get(), "gone"), SQLITE_NOTFOUND);
  EXPECT_EQ(chunkStoreSetBranchWorkingSet(s.get(), "gone", &kC), SQLITE_NOTFOUND);

  // Filled with a nonzero hash first, so that the zero hash read back proves the call wrote it.
  // The same is done before the lookup of the missing branch, where the output is cleared even
  // though the call fails.
  ProllyHash workingSet = kB;
  EXPECT_EQ(chunkStoreGetBranchWorkingSet(s.get(), "main", &workingSet), SQLITE_OK);
  EXPECT_EQ(workingSet, ProllyHash{}) << "a new branch has no working set";
  workingSet = kB;
  EXPECT_EQ(chunkStoreGetBranchWorkingSet(s.get(), "gone", &workingSet), SQLITE_NOTFOUND);
  EXPECT_EQ(workingSet, ProllyHash{});
  // Main and main in their two spellings are the only entries; none of the refused calls added
  // one.
  EXPECT_EQ(s->refs.branchCount, 2);
}

TEST(RefsBranches, DeletingWithTheEntrysOwnName) {
  ModelStore s;
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "x", &kB), SQLITE_OK);
  // The argument points into the very entry being deleted, so the operation must be finished with
  // the name before it frees or overwrites that entry.
  EXPECT_EQ(chunkStoreDeleteBranch(s.get(), s->refs.branches[0].name), SQLITE_OK);
  EXPECT_EQ(s->refs.branchCount, 1);
  EXPECT_STREQ(s->refs.branches[0].name, "x");
}

TEST(RefsTags, NullTextsAreStoredEmptyAndDeletesMoveTheLastTag) {
  ModelStore s;
  ASSERT_EQ(chunkStoreAddTagFull(s.get(), "v1", &kA, "Ann", "ann@example.org", 1700000000, "first"), SQLITE_OK);
  // Besides the null texts this stores a negative time, which has to come back as -5 from the
  // signed field.
  ASSERT_EQ(chunkStoreAddTagFull(s.get(), "v2", &kB, nullptr, nullptr, -5, nullptr), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddTagFull(s.get(), "v3", &kC, "Bo", "", 7, "third"), SQLITE_OK);
  // The name alone decides about a duplicate; the different commit and texts do not make this a
  // new tag.
  EXPECT_EQ(chunkStoreAddTagFull(s.get(), "v1", &kC, "x", "y", 1, "z"), SQLITE_ERROR);
  EXPECT_STREQ(s->refs.tags[1].tagger, "");
  EXPECT_STREQ(s->refs.tags[1].message, "");

  ASSERT_EQ(chunkStoreDeleteTag(s.get(), "v1"), SQLITE_OK);
  EXPECT_EQ(chunkStoreDeleteTag(s.get(), "v1"), SQLITE_NOTFOUND);
  ProllyHash commit{};
  EXPECT_EQ(chunkStoreFindTag(s.get(), "v2", &commit), SQLITE_OK);
  EXPECT_EQ(commit, kB);
  EXPECT_EQ(chunkStoreFindTag(s.get(), nullptr, &commit), SQLITE_NOTFOUND);

  ExpectedRefs expected;
  // With v1 gone from slot 0, v3 moves there and v2 stays in slot 1.
  expected.tags = {{"v3", kC, "Bo", "", 7, "third"}, {"v2", kB, "", "", -5, ""}};
  EXPECT_EQ(encodedRefs(s->refs), expected.bytes());
}

TEST(RefsRemotes, DeletingARemoteDeletesOnlyItsTrackingEntries) {
  ModelStore s;
  for (const char* remote : {"origin", "backup", "mirror"}) {
    // The joined URL is a temporary that dies at the end of this statement, yet the final check
    // reads it from the model, so the add has to keep its own copy.
    ASSERT_EQ(chunkStoreAddRemote(s.get(), remote, (std::string("https://example.org/") + remote).c_str()), SQLITE_OK);
  }
  // The entries of origin are interleaved with the others, at the start, in the middle and at the
  // end, so that the delete meets every position of a freed slot.
  ASSERT_EQ(chunkStoreUpdateTracking(s.get(), "origin", "a", &kA), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(s.get(), "backup", "a", &kB), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(s.get(), "origin", "b", &kA), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(s.get(), "mirror", "c", &kC), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(s.get(), "origin", "d", &kA), SQLITE_OK);

  ASSERT_EQ(chunkStoreDeleteRemote(s.get(), "origin"), SQLITE_OK);
  EXPECT_EQ(chunkStoreDeleteRemote(s.get(), "origin"), SQLITE_NOTFOUND);

  // Scanned from the last entry down, each freed slot takes the current last entry.
  ExpectedRefs expected;
  expected.remotes = {{"mirror", "https://example.org/mirror"}, {"backup", "https://example.org/backup"}};
  // Slots 0 to 4 are origin/a, backup/a, origin/b, mirror/c, origin/d. Slot 4 is simply cut off,
  // slot 2 takes mirror/c, and slot 0 takes it again from slot 2, leaving mirror/c, backup/a.
  // Going downwards, an entry that is moved has already been checked.
  expected.tracking = {{"mirror", "c", kC}, {"backup", "a", kB}};
  EXPECT_EQ(encodedRefs(s->refs), expected.bytes());
}

TEST(RefsRemotes, UrlsAndTrackingUpdates) {
  ModelStore s;
  ASSERT_EQ(chunkStoreAddRemote(s.get(), "origin", "https://a"), SQLITE_OK);
  EXPECT_EQ(chunkStoreAddRemote(s.get(), "origin", "https://b"), SQLITE_ERROR);
  ASSERT_EQ(chunkStoreSetRemoteURL(s.get(), "origin", "https://c"), SQLITE_OK);
  EXPECT_STREQ(s->refs.remotes[0].url, "https://c");
  EXPECT_EQ(chunkStoreSetRemoteURL(s.get(), "other", "https://c"), SQLITE_NOTFOUND);

  ProllyHash commit{};
  EXPECT_EQ(chunkStoreFindTracking(s.get(), "origin", "main", &commit), SQLITE_NOTFOUND);
  // One call serves as add and update, keyed by remote and branch together. The third call finds
  // origin/main and overwrites its commit in place, so it stays ahead of origin/dev.
  ASSERT_EQ(chunkStoreUpdateTracking(s.get(), "origin", "main", &kA), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(s.get(), "origin", "dev", &kB), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(s.get(), "origin", "main", &kC), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindTracking(s.get(), "origin", "main", &commit), SQLITE_OK);
  EXPECT_EQ(commit, kC);
  EXPECT_EQ(chunkStoreFindTracking(s.get(), "origin", "Main", nullptr), SQLITE_NOTFOUND);
  EXPECT_EQ(chunkStoreUpdateTracking(s.get(), nullptr, "main", &kA), SQLITE_MISUSE);

  ExpectedRefs expected;
  expected.remotes = {{"origin", "https://c"}};
  expected.tracking = {{"origin", "main", kC}, {"origin", "dev", kB}};
  EXPECT_EQ(encodedRefs(s->refs), expected.bytes());
}

TEST(RefsSequences, BumpNeverLowersAndDropKeepsOrder) {
  ModelStore s;
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t1", 10), SQLITE_OK);
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t2", 5), SQLITE_OK);
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t3", 7), SQLITE_OK);
  // A lower value is no error; the call succeeds and the stored 10 stays.
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t1", 4), SQLITE_OK);
  EXPECT_EQ(chunkStoreGetSequenceValue(s.get(), "t1"), 10);
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t2", 50), SQLITE_OK);
  EXPECT_EQ(chunkStoreGetSequenceValue(s.get(), "t2"), 50);
  // A missing sequence reads as 0, like a null name or store, so the value alone does not tell a
  // caller whether the entry exists.
  EXPECT_EQ(chunkStoreGetSequenceValue(s.get(), "T1"), 0);
  EXPECT_EQ(chunkStoreGetSequenceValue(s.get(), nullptr), 0);
  EXPECT_EQ(chunkStoreGetSequenceValue(nullptr, "t1"), 0);
  EXPECT_EQ(chunkStoreBumpSequence(s.get(), nullptr, 1), SQLITE_MISUSE);
  EXPECT_EQ(chunkStoreBumpSequence(nullptr, "t1", 1), SQLITE_MISUSE);

  chunkStoreDropSequence(s.get(), "t1");
  chunkStoreDropSequence(s.get(), "absent");
  chunkStoreDropSequence(s.get(), nullptr);
  ExpectedRefs expected;
  // Unlike branches, tags and remotes, sequences close the gap: t2 stays before t3, where moving
  // the last entry would have put t3 first.
  expected.sequences = {{"t2", 50}, {"t3", 7}};
  EXPECT_EQ(encodedRefs(s->refs), expected.bytes());
}

TEST(RefsSequences, RenameKeepsPlaceAndValue) {
  ModelStore s;
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "a", 1), SQLITE_OK);
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "b", 2), SQLITE_OK);
  ASSERT_EQ(chunkStoreRenameSequence(s.get(), "a", "z"), SQLITE_OK);
  // Renaming an absent sequence succeeds without adding one, so only null arguments are refused
  // here.
  EXPECT_EQ(chunkStoreRenameSequence(s.get(), "absent", "y"), SQLITE_OK);
  EXPECT_EQ(chunkStoreRenameSequence(s.get(), "b", nullptr), SQLITE_MISUSE);
  EXPECT_EQ(chunkStoreRenameSequence(s.get(), nullptr, "y"), SQLITE_MISUSE);
  EXPECT_EQ(chunkStoreRenameSequence(nullptr, "a", "y"), SQLITE_MISUSE);
  ExpectedRefs expected;
  expected.sequences = {{"z", 1}, {"b", 2}};
  EXPECT_EQ(encodedRefs(s->refs), expected.bytes());
}

// Starts each test from a small model with null texts and two different roots. The null URL tells
// original entries from decoded copies, and the unequal roots would reveal a restore that mixes
// them up.
class RefsSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddTagFull(s.get(), "v1", &kB, nullptr, "e", 3, "m"), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddRemote(s.get(), "origin", nullptr), SQLITE_OK);
    ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t", 9), SQLITE_OK);
    s->rootHash = kB;
    s->committedRootHash = kC;
  }
  ModelStore s;
};

TEST_F(RefsSnapshot, RestoreGivesBackTheExactModelAndRoots) {
  RefsState before = s->refs;  // the snapshot moves these very entries out and back
  ChunkStoreRefsSnapshot snapshot;
  ASSERT_EQ(chunkStoreSnapshotRefs(s.get(), &snapshot), SQLITE_OK);
  // Pointer equality shows that the originals moved into the snapshot while the store got the
  // copy. A pointer into the store's entries taken earlier therefore belongs to the snapshot from
  // here on.
  EXPECT_EQ(snapshot.refs.branches, before.branches);
  EXPECT_NE(s->refs.branches, before.branches) << "the store works on a copy";
  EXPECT_EQ(encodedRefs(s->refs), encodedRefs(snapshot.refs));

  ASSERT_EQ(chunkStoreDeleteBranch(s.get(), "main"), SQLITE_OK);
  ASSERT_EQ(chunkStoreBumpSequence(s.get(), "t", 99), SQLITE_OK);
  s->rootHash = kA;
  s->committedRootHash = kA;
  // Set by hand so that the restore has something to clear; a flag left standing would describe
  // the discarded state, not the restored one.
  s->refsLoadFailed = true;

  chunkStoreRestoreRefsSnapshot(s.get(), &snapshot);
  EXPECT_EQ(s->refs.branches, before.branches);
  EXPECT_EQ(s->refs.remotes[0].url, nullptr) << "not a decoded copy";
  // EXPECT_EQ on two char pointers compares addresses, not text, so this too proves that the
  // original entry came back.
  EXPECT_EQ(s->refs.tags[0].tagger, before.tags[0].tagger);
  EXPECT_EQ(chunkStoreGetSequenceValue(s.get(), "t"), 9);
  EXPECT_EQ(s->rootHash, kB);
  EXPECT_EQ(s->committedRootHash, kC);
  EXPECT_FALSE(s->refsLoadFailed);
  // The entries went back to the store, so the snapshot must let go of them; otherwise two places
  // would own the same memory.
  EXPECT_EQ(snapshot.refs.branches, nullptr);
}

TEST_F(RefsSnapshot, DiscardKeepsTheEdits) {
  ChunkStoreRefsSnapshot snapshot;
  ASSERT_EQ(chunkStoreSnapshotRefs(s.get(), &snapshot), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateBranch(s.get(), "main", &kC), SQLITE_OK);
  // The opposite of a restore: the originals held by the snapshot are given up and the edited copy
  // stays as the store's model.
  chunkStoreDiscardRefsSnapshot(s.get(), &snapshot);
  EXPECT_EQ(snapshot.refs.branchCount, 0);
  ProllyHash commit{};
  ASSERT_EQ(chunkStoreFindBranch(s.get(), "main", &commit), SQLITE_OK);
  EXPECT_EQ(commit, kC);
}

TEST_F(RefsSnapshot, AModelThatCannotBeStoredIsNotSnapshotted) {
  // The setter does not check that the branch exists; the bad default is noticed only when the
  // model is to be stored, which taking a snapshot requires.
  ASSERT_EQ(chunkStoreSetDefaultBranch(s.get(), "gone"), SQLITE_OK);
  const RefsState before = s->refs;
  ChunkStoreRefsSnapshot snapshot;
  EXPECT_EQ(chunkStoreSnapshotRefs(s.get(), &snapshot), SQLITE_MISUSE);
  // On failure the entries must still be in the store and the snapshot empty, or the model would
  // be lost between the two.
  EXPECT_EQ(s->refs.branches, before.branches);
  EXPECT_EQ(snapshot.refs.branches, nullptr);
}

TEST(RefsOutOfMemory, FailedAddsLeaveTheModelAsItWas) {
  alloc_faults::install();
  ModelStore s;
  ASSERT_EQ(chunkStoreAddBranch(s.get(), "main", &kA), SQLITE_OK);
  using Add = int (*)(ChunkStore*);
  // The order of the rows matters: each one ends with a success that stays in the model, so the
  // tracking row finds remote r and branch b already there.
  const Add adds[] = {
      [](ChunkStore* st) { return chunkStoreAddBranch(st, "b", &kB); },
      [](ChunkStore* st) { return chunkStoreAddTagFull(st, "t", &kB, "x", "y", 1, "z"); },
      [](ChunkStore* st) { return chunkStoreAddRemote(st, "r", "u"); },
      [](ChunkStore* st) { return chunkStoreUpdateTracking(st, "r", "b", &kB); },
      [](ChunkStore* st) { return chunkStoreBumpSequence(st, "s", 1); },
      [](ChunkStore* st) { return chunkStoreSetDefaultBranch(st, "main"); },
  };
  for (Add add : adds) {
    // Taken anew for each operation, because the previous one succeeded in the end and changed the
    // model.
    const Bytes before = encodedRefs(s->refs);
    for (int n = 1;; ++n) {
      // Armed for this one call only, as the encoding used for the comparison needs memory itself.
      alloc_faults::failFrom(n);
      const int rc = add(s.get());
      alloc_faults::failFrom(0);
      // Success means that the operation needs fewer than n allocations, so each of its failure
      // points has been tried.
      if (rc == SQLITE_OK) break;
      ASSERT_EQ(rc, SQLITE_NOMEM);
      ASSERT_LT(n, 10);
      EXPECT_EQ(encodedRefs(s->refs), before) << "allocation " << n;
    }
  }
  // Main and b, one tag and one tracking entry: the repeated failed attempts left no partial or
  // double entries behind.
  EXPECT_EQ(s->refs.branchCount, 2);
  EXPECT_EQ(s->refs.tagCount, 1);
  EXPECT_EQ(s->refs.trackingCount, 1);
}

}  // namespace
