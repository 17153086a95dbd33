// Which working state a branch loads: its working set when it was recorded against the branch's
// current head, otherwise the head commit's catalog.
#include <gtest/gtest.h>

#include <cstring>

#include "btree/branch_state.h"
#include "btree_fixture.h"
#include "catalog_test_support.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/commit_object.h"

namespace {

using catalog_test::filled;

// Gives each test its own in-memory store. The helpers write a commit or a working set, and their
// distinct filler hashes show which source a loaded value came from.
class BranchState_ : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chunkStoreOpen(&store, nullptr, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
  }
  void TearDown() override { chunkStoreClose(&store); }

  ProllyHash commitWithCatalog(const ProllyHash& catalog, const ProllyHash& parent) {
    VaskmereCommitRequest request{};
    // An empty parent hash makes a first commit without history.
    request.firstParent = parent;
    request.catalog = catalog;
    request.message = "test";
    request.useGivenTime = true;
    // A fixed time keeps the commit independent of the clock.
    request.time = 1700000000;
    ProllyHash hash{};
    EXPECT_EQ(vaskmereCreateAndStoreCommitOnStore(&store, VaskmereSessionAuthor{nullptr, nullptr}, request, &hash),
              SQLITE_OK);
    return hash;
  }

  // A working set on "main" with every field set, recorded against the given head.
  void storeWorkingSet(const ProllyHash& recordedHead, const ProllyHash& working) {
    BranchState state{};
    state.working = working;
    state.head = recordedHead;
    state.staged = filled(0x33);
    state.mergeFlag = 1;
    state.mergeCommit = filled(0x44);
    state.rebaseState = 1;
    // The field is a non-const pointer, but this state is only an input. It is not passed to
    // btreeClearBranchState as the loaded ones are, since the name is a string literal.
    state.rebaseName1 = const_cast<char*>("topic");
    // A failed ASSERT leaves only this helper; the test that called it carries on.
    ASSERT_EQ(btreeStoreWorkingSetBlob(&store, "main", &state), SQLITE_OK);
  }

  ChunkStore store{};
};

TEST_F(BranchState_, WorkingSetRecordedAgainstTheCurrentHeadIsTrusted) {
  ProllyHash head = commitWithCatalog(filled(0xC1), ProllyHash{});
  ASSERT_EQ(chunkStoreAddBranch(&store, "main", &head), SQLITE_OK);
  // The working set carries catalog 0xA1 and the commit 0xC1, so 0xA1 below proves that the
  // working set was used.
  storeWorkingSet(head, filled(0xA1));
  BranchState state;
  ASSERT_EQ(btreeLoadBranchState(&store, "main", 0, &state), SQLITE_OK);
  EXPECT_EQ(state.working, filled(0xA1));
  EXPECT_EQ(state.head, head);
  EXPECT_EQ(state.staged, filled(0x33));
  EXPECT_EQ(state.mergeFlag, 1);
  EXPECT_STREQ(state.rebaseName1, "topic");
  btreeClearBranchState(&state);
}

TEST_F(BranchState_, WorkingSetOfAnOlderHeadFallsBackToTheHeadCatalog) {
  ProllyHash older = commitWithCatalog(filled(0xC1), ProllyHash{});
  ProllyHash newer = commitWithCatalog(filled(0xC2), older);
  ASSERT_EQ(chunkStoreAddBranch(&store, "main", &older), SQLITE_OK);
  // Recorded while the older commit is still the head; moving the branch afterwards is what makes
  // the working set outdated.
  storeWorkingSet(older, filled(0xA1));
  ASSERT_EQ(chunkStoreUpdateBranch(&store, "main", &newer), SQLITE_OK);
  // The flag concerns branches without a head. This one has a head, so both values must give the
  // newer commit's catalog and no merge or rebase state.
  for (int acceptWithoutHead : {0, 1}) {
    BranchState state;
    ASSERT_EQ(btreeLoadBranchState(&store, "main", acceptWithoutHead, &state), SQLITE_OK);
    EXPECT_EQ(state.working, filled(0xC2));
    EXPECT_EQ(state.head, newer);
    EXPECT_TRUE(prollyHashIsEmpty(&state.staged));
    EXPECT_EQ(state.mergeFlag, 0);
    EXPECT_EQ(state.rebaseState, 0);
    EXPECT_EQ(state.rebaseName1, nullptr);
    btreeClearBranchState(&state);
  }
}

TEST_F(BranchState_, ABranchWithoutHeadKeepsItsWorkingSetOnlyWhenAskedTo) {
  storeWorkingSet(filled(0x77), filled(0xA1));  // creates "main" at head 0x77...
  ProllyHash none{};
  ASSERT_EQ(chunkStoreUpdateBranch(&store, "main", &none), SQLITE_OK);  // ...then the branch has no head
  BranchState state;
  ASSERT_EQ(btreeLoadBranchState(&store, "main", 1, &state), SQLITE_OK);
  EXPECT_EQ(state.working, filled(0xA1));
  // The head comes from the branch, which has none, and not from the 0x77 value recorded in the
  // working set.
  EXPECT_TRUE(prollyHashIsEmpty(&state.head));
  EXPECT_EQ(state.mergeFlag, 1);
  btreeClearBranchState(&state);
  // Without the flag the same branch loads as an empty state, and that is a success, not an error.
  ASSERT_EQ(btreeLoadBranchState(&store, "main", 0, &state), SQLITE_OK);
  EXPECT_TRUE(prollyHashIsEmpty(&state.working));
  EXPECT_EQ(state.mergeFlag, 0);
  btreeClearBranchState(&state);
}

TEST_F(BranchState_, EmptyWorkingCatalogTakesTheHeadCatalogAndKeepsTheRest) {
  ProllyHash head = commitWithCatalog(filled(0xC1), ProllyHash{});
  ASSERT_EQ(chunkStoreAddBranch(&store, "main", &head), SQLITE_OK);
  // Only the catalog is empty. The recorded head matches, so the working set is still trusted, and
  // its staged hash must survive while the catalog comes from the commit.
  storeWorkingSet(head, ProllyHash{});
  BranchState state;
  ASSERT_EQ(btreeLoadBranchState(&store, "main", 0, &state), SQLITE_OK);
  EXPECT_EQ(state.working, filled(0xC1));
  EXPECT_EQ(state.staged, filled(0x33));
  btreeClearBranchState(&state);
}

TEST_F(BranchState_, HeadCatalogErrors) {
  ProllyHash catalog{};
  // A null branch name is an error of its own, while an unknown branch, in an empty store or
  // beside "main", is reported as not found. The last argument may be null when the head is not
  // wanted.
  EXPECT_EQ(btreeLoadBranchHeadCatalog(&store, nullptr, &catalog, nullptr), SQLITE_ERROR);
  EXPECT_EQ(btreeLoadBranchHeadCatalog(&store, "main", &catalog, nullptr), SQLITE_NOTFOUND);
  ProllyHash head = commitWithCatalog(filled(0xC1), ProllyHash{});
  ASSERT_EQ(chunkStoreAddBranch(&store, "main", &head), SQLITE_OK);
  EXPECT_EQ(btreeLoadBranchHeadCatalog(&store, "other", &catalog, nullptr), SQLITE_NOTFOUND);
  ProllyHash out{};
  ASSERT_EQ(btreeLoadBranchHeadCatalog(&store, "main", &catalog, &out), SQLITE_OK);
  EXPECT_EQ(catalog, filled(0xC1));
  EXPECT_EQ(out, head);
}

TEST_F(BranchState_, RebaseMetadataOnABranchWithoutWorkingSetStartsFromItsHead) {
  ProllyHash head = commitWithCatalog(filled(0xC1), ProllyHash{});
  ASSERT_EQ(chunkStoreAddBranch(&store, "main", &head), SQLITE_OK);
  ProllyHash one = filled(0x01);
  // The branch has a head but no working set yet, so the call has to create one, taking its
  // catalog and head from the branch's commit.
  ASSERT_EQ(btreePutRebaseMetadataOnBranch(&store, "main", 3, &one, nullptr, "topic", "main"), SQLITE_OK);
  BranchState state;
  // Reads the stored working set directly, without the choice btreeLoadBranchState makes, so the
  // checks see what was written.
  ASSERT_EQ(btreeLoadWorkingSetBlob(&store, "main", &state), SQLITE_OK);
  EXPECT_EQ(state.working, filled(0xC1));
  EXPECT_EQ(state.head, head);
  EXPECT_EQ(state.rebaseState, 3);
  EXPECT_EQ(state.rebaseCommit1, one);
  // The null commit argument was stored as an empty hash.
  EXPECT_TRUE(prollyHashIsEmpty(&state.rebaseCommit2));
  EXPECT_STREQ(state.rebaseName1, "topic");
  EXPECT_STREQ(state.rebaseName2, "main");
  btreeClearBranchState(&state);
  // A name of 64 characters is over the limit and is refused with SQLITE_TOOBIG.
  std::string tooLong(64, 'n');
  EXPECT_EQ(btreePutRebaseMetadataOnBranch(&store, "main", 3, nullptr, nullptr, tooLong.c_str(), nullptr),
            SQLITE_TOOBIG);
  // An empty branch name is accepted and reported as success.
  EXPECT_EQ(btreePutRebaseMetadataOnBranch(&store, "", 3, nullptr, nullptr, nullptr, nullptr), SQLITE_OK);
}

}  // namespace
