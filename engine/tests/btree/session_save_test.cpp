// Saving and persisting the session branch's working set.
#include "btree/branch_state.h"
#include "btree/catalog_blob.h"
#include "btree/session.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "session_fixture.h"

namespace {

using catalog_test::filled;

// Saves the session's fields and a working catalog as a branch's working set, then reads the
// result back from the chunk store. Saving changes refs in memory, while persisting can also
// commit the store, depending on conflicts. During a rebase the save also touches a second branch:
// it mirrors the whole working set there or parks just the rebase metadata, depending on whether
// that branch's head equals the session's. startRebase sets up that case, and each test then
// chooses the second branch's head or leaves the branch out.
class SessionSave : public SessionFixture {
 protected:
  // The returned state may own name strings, so the caller releases it with btreeClearBranchState.
  BranchState stored(const char* branch) {
    BranchState state;
    EXPECT_EQ(btreeLoadWorkingSetBlob(&store->chunkStore, branch, &state), SQLITE_OK);
    return state;
  }

  // Nothing waits in memory for the store's next commit.
  bool storeCommitted() {
    return store->chunkStore.pending.count == 0 && store->chunkStore.rootHash == store->chunkStore.committedRootHash;
  }

  // The session is on "feature", rebasing with the default branch "main" as second branch.
  void startRebase() {
    ASSERT_EQ(vaskmereSetSessionBranch(db, "feature"), SQLITE_OK);
    // This head decides between mirroring and parking: the tests below give the second branch
    // either the same 0x0A or a different 0x0B.
    bt->session.head = filled(0x0A);
    ProllyHash one = filled(0x01);
    // The second name is written in capitals although the default branch is "main", so the tests
    // also cover matching that ignores case.
    ASSERT_EQ(vaskmereSetSessionRebaseState(db, working_set::kRebaseMirrorToDefault, &one, nullptr, "feature", "MAIN"),
              SQLITE_OK);
  }
};

TEST_F(SessionSave, GivenWorkingCatalogIsStoredWithTheSessionFields) {
  ASSERT_EQ(vaskmereSetSessionBranch(db, "dev"), SQLITE_OK);
  bt->session.head = filled(0x01);
  bt->session.work.staged = filled(0x02);
  bt->session.work.violations = filled(0x03);
  bt->session.rebaseBranch1 = copyOwnedString("topic");
  // No chunk exists under this hash; the save records the hash as given without needing the
  // catalog it names.
  ProllyHash working = filled(0x04);
  ASSERT_EQ(vaskmereSaveWorkingSetWithHash(db, &working), SQLITE_OK);
  BranchState state = stored("dev");
  EXPECT_EQ(state.working, working);
  EXPECT_EQ(state.head, filled(0x01));
  EXPECT_EQ(state.staged, filled(0x02));
  EXPECT_EQ(state.violations, filled(0x03));
  EXPECT_STREQ(state.rebaseName1, "topic");
  btreeClearBranchState(&state);
  EXPECT_FALSE(storeCommitted());  // saving changes the refs in memory only
}

TEST_F(SessionSave, WithoutAWorkingCatalogTheBtreesOwnCatalogIsStored) {
  bt->meta[prolly::kMetaUserVersion] = 42;
  ASSERT_EQ(vaskmereSaveWorkingSetWithHash(db, nullptr), SQLITE_OK);
  BranchState state = stored("main");
  uint8_t* blob = nullptr;
  int32_t length = 0;
  ASSERT_EQ(chunkStoreGet(&store->chunkStore, &state.working, &blob, &length), SQLITE_OK);
  // The blob is decoded into a separate handle, so table 1 and the value 42 can come from the
  // stored bytes alone and not from the live btree.
  ProllyBtree* copy = openSecondHandle();
  ASSERT_EQ(deserializeCatalog(copy, blob, length), SQLITE_OK);
  sqlite3_free(blob);
  EXPECT_EQ(copy->catalog.count, 1);
  EXPECT_NE(findTable(copy, 1), nullptr);
  EXPECT_EQ(copy->meta[prolly::kMetaUserVersion], 42u);
  btreeClearBranchState(&state);
}

TEST_F(SessionSave, SaveRefusesWhatCannotBeWritten) {
  ProllyHash working = filled(0x04);
  bt->session.readOnlyRevision = 1;
  EXPECT_EQ(vaskmereSaveWorkingSetWithHash(db, &working), SQLITE_READONLY);
  EXPECT_EQ(vaskmerePersistWorkingSetWithHash(db, &working), SQLITE_READONLY);
  // With the stock btree as main there is no versioned session to save, which is a plain error,
  // even though the read-only mark on bt is still set.
  db->aDb[0].pBt = stockMain;
  EXPECT_EQ(vaskmereSaveWorkingSetWithHash(db, &working), SQLITE_ERROR);
  EXPECT_EQ(vaskmerePersistWorkingSetWithHash(db, &working), SQLITE_ERROR);
}

TEST_F(SessionSave, PersistCommitsTheStoreOnlyWithoutUnresolvedConflicts) {
  ProllyHash working = filled(0x04);
  // The test sets no merge flag, so the non-empty conflicts hash alone holds back the commit. The
  // working set is still saved to the refs in memory, as the read below shows.
  bt->session.work.conflicts = filled(0x05);
  ASSERT_EQ(vaskmerePersistWorkingSetWithHash(db, &working), SQLITE_OK);
  EXPECT_FALSE(storeCommitted());
  BranchState state = stored("main");
  EXPECT_EQ(state.conflicts, filled(0x05));
  btreeClearBranchState(&state);
  bt->session.work.conflicts = ProllyHash{};
  // With the conflicts gone, the same call also commits what the first one left waiting.
  ASSERT_EQ(vaskmerePersistWorkingSetWithHash(db, &working), SQLITE_OK);
  EXPECT_TRUE(storeCommitted());
}

TEST_F(SessionSave, RebaseSaveMirrorsToTheSecondBranchWhileItStaysAtTheSessionHead) {
  startRebase();
  ProllyHash head = filled(0x0A);
  ASSERT_EQ(chunkStoreAddBranch(&store->chunkStore, "MAIN", &head), SQLITE_OK);
  ProllyHash working = filled(0x04);
  ASSERT_EQ(vaskmereSaveWorkingSetWithHash(db, &working), SQLITE_OK);
  ProllyHash feature{};
  ProllyHash mirrored{};
  ASSERT_EQ(chunkStoreGetBranchWorkingSet(&store->chunkStore, "feature", &feature), SQLITE_OK);
  ASSERT_EQ(chunkStoreGetBranchWorkingSet(&store->chunkStore, "MAIN", &mirrored), SQLITE_OK);
  // Equal hashes mean that both branches point to one and the same working set blob.
  EXPECT_EQ(mirrored, feature);
  EXPECT_EQ(bt->session.work.rebaseState, working_set::kRebaseMirrorToDefault);
}

TEST_F(SessionSave, RebaseSaveParksMetadataOnASecondBranchThatMoved) {
  startRebase();
  ProllyHash otherHead = filled(0x0B);
  ASSERT_EQ(chunkStoreAddBranch(&store->chunkStore, "MAIN", &otherHead), SQLITE_OK);
  // The second branch has work of its own, which the save must not overwrite with the session's
  // 0x04.
  BranchState own{};
  own.working = filled(0x21);
  own.head = otherHead;
  ASSERT_EQ(btreeStoreWorkingSetBlob(&store->chunkStore, "MAIN", &own), SQLITE_OK);
  ProllyHash working = filled(0x04);
  ASSERT_EQ(vaskmereSaveWorkingSetWithHash(db, &working), SQLITE_OK);
  // The session remembers that its metadata was parked elsewhere: the moved bit is added to the
  // mirror bit it started with.
  EXPECT_EQ(bt->session.work.rebaseState, working_set::kRebaseMirrorToDefault | working_set::kRebaseMetadataMoved);
  BranchState parked = stored("MAIN");
  // Only the rebase fields were merged into the other branch's blob; its own working catalog 0x21
  // is still there.
  EXPECT_EQ(parked.working, filled(0x21));
  EXPECT_EQ(parked.rebaseState, 3);
  EXPECT_EQ(parked.rebaseCommit1, filled(0x01));
  EXPECT_STREQ(parked.rebaseName1, "feature");
  EXPECT_STREQ(parked.rebaseName2, "MAIN");
  btreeClearBranchState(&parked);
}

TEST_F(SessionSave, RebaseSaveToAMissingSecondBranchIsNotFound) {
  startRebase();
  ProllyHash working = filled(0x04);
  // startRebase names "MAIN" without creating it, so the lookup of the second branch fails and the
  // save passes that on.
  EXPECT_EQ(vaskmereSaveWorkingSetWithHash(db, &working), SQLITE_NOTFOUND);
}

TEST_F(SessionSave, NoMirrorWhenTheSecondBranchIsTheSessionsOwnInAnotherCase) {
  startRebase();
  // The session's branch now equals the second name apart from case. Were they compared exactly,
  // the save would look for "MAIN" and fail as in the test above.
  ASSERT_EQ(vaskmereSetSessionBranch(db, "main"), SQLITE_OK);
  ProllyHash working = filled(0x04);
  EXPECT_EQ(vaskmereSaveWorkingSetWithHash(db, &working), SQLITE_OK);
  ProllyHash none{};
  EXPECT_EQ(chunkStoreGetBranchWorkingSet(&store->chunkStore, "MAIN", &none), SQLITE_NOTFOUND);
}

}  // namespace
