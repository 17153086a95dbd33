// Three-way merge of refs models: a connection's edits (ours) over the refs another connection
// committed (theirs), both made from the same base. Each case builds the three models with the refs
// operations and checks the result code and, on success, the exact merged blob.
#include <gtest/gtest.h>

#include <functional>

#include "chunkstore/refs/internal/refs_merge.h"
#include "chunkstore/refs/refs_operations.h"
#include "refs_ops_support.h"
#include "support/alloc_faults.h"

namespace {

// Each side has its own hash, so the merged bytes show where an entry came from: 0x01 is still the
// base, 0x02 an edit of ours, 0x03 an edit of theirs. A row that gives kOurs to both sides tests
// identical edits.
const ProllyHash kBase = filledHash(0x01);
const ProllyHash kOurs = filledHash(0x02);
const ProllyHash kTheirs = filledHash(0x03);

using Edit = std::function<void(ChunkStore*)>;

// The base of every case: branches main and a, tag v1, remote origin with one tracking entry, sequence t.
void baseRefs(ChunkStore* s) {
  // The setter takes a name that no branch has yet, so it may come first. The order of the two
  // branch adds does matter, because the blob lists main before a.
  ASSERT_EQ(chunkStoreSetDefaultBranch(s, "main"), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s, "main", &kBase), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(s, "a", &kBase), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddTagFull(s, "v1", &kBase, "Ann", "ann@x", 100, "one"), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddRemote(s, "origin", "https://o"), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(s, "origin", "main", &kBase), SQLITE_OK);
  ASSERT_EQ(chunkStoreBumpSequence(s, "t", 5), SQLITE_OK);
}

// Has to mirror baseRefs entry by entry and in the same order, since the comparison is on bytes.
// Rows replace only the lists their edits touch; everything they leave alone is thereby checked as
// unchanged.
ExpectedRefs baseExpected() {
  ExpectedRefs e;
  e.branches = {{"main", kBase}, {"a", kBase}};
  e.tags = {{"v1", kBase, "Ann", "ann@x", 100, "one"}};
  e.remotes = {{"origin", "https://o"}};
  e.tracking = {{"origin", "main", kBase}};
  e.sequences = {{"t", 5}};
  return e;
}

// One row of the table. Both edits start from their own copy of the base, never from each other's
// result. Conflict rows leave merged empty, and calling an empty std::function throws, so the test
// must return before it gets there.
struct MergeCase {
  const char* name;
  Edit ours;
  Edit theirs;
  int rc;
  std::function<ExpectedRefs()> merged;  // checked when rc is SQLITE_OK
  // True demands that a conflict leaves theirs byte for byte as it was. It is false for the row
  // where ours makes "a" the default and theirs deletes "a": no single entry changed on both sides
  // there, and the test makes no claim about the model left behind.
  bool conflictFoundBeforeApplying = true;
};

// The hash is captured by value, so the edit can run long after the argument is gone. A failed
// ASSERT_EQ returns only from the lambda: the test is marked as failed, but its caller goes on.
Edit moveMain(const ProllyHash& to) {
  return [to](ChunkStore* s) { ASSERT_EQ(chunkStoreUpdateBranch(s, "main", &to), SQLITE_OK); };
}
// Only the pointer to the name is captured, so the name must outlive the edit; the string literals
// used here do.
Edit addBranch(const char* name, const ProllyHash& at) {
  return [name, at](ChunkStore* s) { ASSERT_EQ(chunkStoreAddBranch(s, name, &at), SQLITE_OK); };
}
// Sequence t is 5 in the base and a bump never lowers, so an edit of t needs a value above 5 to
// change anything.
Edit bump(const char* name, int64_t value) {
  return [name, value](ChunkStore* s) { ASSERT_EQ(chunkStoreBumpSequence(s, name, value), SQLITE_OK); };
}
// Runs a before b on the same store. New entries are appended, so this order is also the order in
// which the blob lists them.
Edit both(Edit a, Edit b) {
  return [a, b](ChunkStore* s) {
    a(s);
    b(s);
  };
}
const Edit kNothing = [](ChunkStore*) {};

// Expected lists follow one pattern: the entries of theirs in their order, then what only ours
// added. A row that expects another order would fail even with the right set of entries.
const MergeCase kCases[] = {
    {"BranchesAddedOnBothSidesBothSurvive", addBranch("y", kOurs), addBranch("x", kTheirs), SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       // Theirs already holds main, a, x when the merge starts, so y from ours lands behind x.
       e.branches = {{"main", kBase}, {"a", kBase}, {"x", kTheirs}, {"y", kOurs}};
       return e;
     }},
    {"MainMovedToDifferentCommitsConflicts", moveMain(kOurs), moveMain(kTheirs), SQLITE_BUSY_SNAPSHOT, nullptr},
    {"MainMovedToTheSameCommitMerges", moveMain(kOurs), moveMain(kOurs), SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       e.branches = {{"main", kOurs}, {"a", kBase}};
       return e;
     }},
    {"OursMovesMainTheirsUntouched", moveMain(kOurs), kNothing, SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       e.branches = {{"main", kOurs}, {"a", kBase}};
       return e;
     }},
    {"WorkingSetChangedOnBothSidesConflicts",
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreSetBranchWorkingSet(s, "main", &kOurs), SQLITE_OK); },
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreSetBranchWorkingSet(s, "main", &kTheirs), SQLITE_OK); },
     SQLITE_BUSY_SNAPSHOT, nullptr},
    {"TagDeletedByOursChangedByTheirsConflicts", [](ChunkStore* s) { ASSERT_EQ(chunkStoreDeleteTag(s, "v1"), SQLITE_OK); },
     [](ChunkStore* s) {
       ASSERT_EQ(chunkStoreDeleteTag(s, "v1"), SQLITE_OK);
       // Only the message differs from the base, so a change of text alone, with the commit
       // untouched, has to count as a change of the tag.
       ASSERT_EQ(chunkStoreAddTagFull(s, "v1", &kBase, "Ann", "ann@x", 100, "changed"), SQLITE_OK);
     },
     SQLITE_BUSY_SNAPSHOT, nullptr},
    {"TagChangedByOursDeletedByTheirsConflicts",
     [](ChunkStore* s) {
       ASSERT_EQ(chunkStoreDeleteTag(s, "v1"), SQLITE_OK);
       ASSERT_EQ(chunkStoreAddTagFull(s, "v1", &kOurs, "Ann", "ann@x", 100, "one"), SQLITE_OK);
     },
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreDeleteTag(s, "v1"), SQLITE_OK); }, SQLITE_BUSY_SNAPSHOT, nullptr},
    {"DeletionKeepsTheOrderOfTheirEntries",
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreDeleteBranch(s, "a"), SQLITE_OK); },
     both(addBranch("b", kTheirs), addBranch("c", kTheirs)), SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       // Theirs is main, a, b, c. Removing a closes the gap and gives main, b, c, whereas
       // chunkStoreDeleteBranch would move the last entry into the slot and give main, c, b.
       e.branches = {{"main", kBase}, {"b", kTheirs}, {"c", kTheirs}};
       return e;
     }},
    {"RemoteUrlChangedByOursAndTrackingMovedByTheirs",
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreSetRemoteURL(s, "origin", "https://new"), SQLITE_OK); },
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreUpdateTracking(s, "origin", "main", &kTheirs), SQLITE_OK); }, SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       // A remote and its tracking entries merge as separate items, so a new URL on one side and a
       // moved commit on the other do not collide.
       e.remotes = {{"origin", "https://new"}};
       e.tracking = {{"origin", "main", kTheirs}};
       return e;
     }},
    {"TrackingMovedDifferentlyConflicts",
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreUpdateTracking(s, "origin", "main", &kOurs), SQLITE_OK); },
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreUpdateTracking(s, "origin", "main", &kTheirs), SQLITE_OK); },
     SQLITE_BUSY_SNAPSHOT, nullptr},
    {"TheirHigherSequenceWins", bump("t", 10), bump("t", 12), SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       // Both sides moved t away from 5, which would be a conflict for a branch. Sequences take
       // the larger value instead: max(10, 12) = 12.
       e.sequences = {{"t", 12}};
       return e;
     }},
    {"OurHigherSequenceWins", bump("t", 15), bump("t", 12), SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       e.sequences = {{"t", 15}};
       return e;
     }},
    {"SequencesAddedAndDropped",
     both([](ChunkStore* s) { chunkStoreDropSequence(s, "t"); }, bump("u", 3)), bump("w", 8), SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       // Theirs is t=5, w=8. It left t at the base value, so our drop goes through, and u=3 is
       // appended after w.
       e.sequences = {{"w", 8}, {"u", 3}};
       return e;
     }},
    {"DefaultBranchChangedDifferentlyConflicts",
     both(addBranch("dev", kOurs), [](ChunkStore* s) { ASSERT_EQ(chunkStoreSetDefaultBranch(s, "dev"), SQLITE_OK); }),
     both(addBranch("rel", kTheirs), [](ChunkStore* s) { ASSERT_EQ(chunkStoreSetDefaultBranch(s, "rel"), SQLITE_OK); }),
     SQLITE_BUSY_SNAPSHOT, nullptr},
    {"DefaultBranchMovedByOursToANewBranch",
     both(addBranch("dev", kOurs), [](ChunkStore* s) { ASSERT_EQ(chunkStoreSetDefaultBranch(s, "dev"), SQLITE_OK); }),
     kNothing, SQLITE_OK,
     [] {
       ExpectedRefs e = baseExpected();
       // The default name moves together with the branch it names: dev is appended by the same
       // merge, so the merged default points to an existing entry.
       e.defaultBranch = "dev";
       e.branches = {{"main", kBase}, {"a", kBase}, {"dev", kOurs}};
       return e;
     }},
    {"DefaultBranchDeletedByTheirsConflicts",
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreSetDefaultBranch(s, "a"), SQLITE_OK); },
     [](ChunkStore* s) { ASSERT_EQ(chunkStoreDeleteBranch(s, "a"), SQLITE_OK); }, SQLITE_BUSY_SNAPSHOT, nullptr,
     false},
};

class RefsMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(RefsMerge, MergesOrConflicts) {
  const MergeCase& c = GetParam();
  ModelStore base, ours, theirs;
  // Replaying the same calls gives three equal but independent models, so later differences come
  // from the edits alone.
  for (ChunkStore* s : {base.get(), ours.get(), theirs.get()}) baseRefs(s);
  c.ours(ours.get());
  c.theirs(theirs.get());
  // Taken after the edits of theirs and before the merge, which works in place on this store.
  const Bytes theirsBefore = encodedRefs(theirs->refs);

  const int rc = chunkStoreMergeSavedRefsOntoDisk(theirs.get(), &ours->refs, &base->refs);
  ASSERT_EQ(rc, c.rc);
  if (rc != SQLITE_OK) {
    if (c.conflictFoundBeforeApplying) {
      EXPECT_EQ(encodedRefs(theirs->refs), theirsBefore);
    }
    return;
  }
  EXPECT_EQ(encodedRefs(theirs->refs), c.merged().bytes());
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RefsMerge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A store without branches keeps its default name; a merge of sequence edits there is no conflict,
// or the commit that runs it could never succeed.
TEST(RefsMergeWithoutBranches, SequenceEditsMerge) {
  ModelStore base, ours, theirs;
  for (ChunkStore* s : {base.get(), ours.get(), theirs.get()}) {
    ASSERT_EQ(chunkStoreSetDefaultBranch(s, "main"), SQLITE_OK);
  }
  bump("t", 4)(ours.get());
  bump("u", 2)(theirs.get());
  ASSERT_EQ(chunkStoreMergeSavedRefsOntoDisk(theirs.get(), &ours->refs, &base->refs), SQLITE_OK);
  ExpectedRefs expected;
  // Neither sequence is in the base, so both are additions; u stands first because theirs is the
  // model merged into.
  expected.sequences = {{"u", 2}, {"t", 4}};
  EXPECT_EQ(encodedRefs(theirs->refs), expected.bytes());
}

}  // namespace

// Every allocation of a merge that changes all four kinds and the sequences fails in turn: the merge
// reports SQLITE_NOMEM (the caller discards the half-merged model) and leaks nothing.
TEST(RefsMergeOutOfMemory, FailsCleanly) {
  alloc_faults::install();
  for (int n = 1;; ++n) {
    // Bounds the loop, which would otherwise spin forever if the merge kept reporting
    // SQLITE_NOMEM.
    ASSERT_LT(n, 100) << "never succeeded";
    // A failed merge may leave theirs half changed, so each round builds all three models anew.
    ModelStore base, ours, theirs;
    for (ChunkStore* s : {base.get(), ours.get(), theirs.get()}) baseRefs(s);
    both(addBranch("y", kOurs), both(bump("u", 3), [](ChunkStore* s) {
           ASSERT_EQ(chunkStoreSetRemoteURL(s, "origin", "https://new"), SQLITE_OK);
           ASSERT_EQ(chunkStoreAddTagFull(s, "v2", &kOurs, "a", "b", 1, "c"), SQLITE_OK);
           ASSERT_EQ(chunkStoreUpdateTracking(s, "origin", "dev", &kOurs), SQLITE_OK);
         }))(ours.get());
    addBranch("x", kTheirs)(theirs.get());
    // Faults are armed around the merge alone; building the models and checking the result must
    // not run into them.
    alloc_faults::failFrom(n);
    const int rc = chunkStoreMergeSavedRefsOntoDisk(theirs.get(), &ours->refs, &base->refs);
    alloc_faults::failFrom(0);
    if (rc == SQLITE_OK) {
      // Main, a, x and y make 4 branches; v1 and v2, origin/main and origin/dev, t and u make 2 of
      // each other kind. Success means that n has passed the last allocation, so the loop is done.
      EXPECT_EQ(theirs->refs.branchCount, 4);
      EXPECT_EQ(theirs->refs.tagCount, 2);
      EXPECT_EQ(theirs->refs.trackingCount, 2);
      EXPECT_EQ(theirs->refs.sequenceCount, 2);
      return;
    }
    ASSERT_EQ(rc, SQLITE_NOMEM) << "allocation " << n;
  }
}
