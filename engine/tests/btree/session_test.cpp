// Session fields: setters and their guards, the stored working set, and the hashes a session keeps.
#include <cstring>
#include <string>
#include <vector>

#include "btree/branch_state.h"
#include "btree/session.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "session_fixture.h"

namespace {

using Session = SessionFixture;

// A null branchName stands for the default "main", so setting "main" on a new session allocates
// nothing. Setting the name it already has keeps the same pointer, and a null name is refused with
// the old one still in force.
TEST_F(Session, BranchSetterKeepsTheSameNameAndCopiesANewOne) {
  ASSERT_EQ(vaskmereSetSessionBranch(db, "main"), SQLITE_OK);
  EXPECT_EQ(bt->session.branchName, nullptr);
  std::string dev = "dev";
  ASSERT_EQ(vaskmereSetSessionBranch(db, dev.c_str()), SQLITE_OK);
  ASSERT_NE(bt->session.branchName, nullptr);
  EXPECT_NE(bt->session.branchName, dev.c_str());
  char* kept = bt->session.branchName;
  ASSERT_EQ(vaskmereSetSessionBranch(db, "dev"), SQLITE_OK);
  EXPECT_EQ(bt->session.branchName, kept);
  EXPECT_EQ(vaskmereSetSessionBranch(db, nullptr), SQLITE_MISUSE);
  EXPECT_STREQ(sessionBranchName(bt), "dev");
}

TEST_F(Session, TwoStepSwitchPreparesWithoutChangingAndInstallsWithoutFailing) {
  // A non-null start value proves that the call itself writes null when the session is already on
  // the requested branch.
  char* prepared = reinterpret_cast<char*>(1);
  ASSERT_EQ(vaskmerePrepareSessionBranch(db, "main", &prepared), SQLITE_OK);
  EXPECT_EQ(prepared, nullptr);
  ASSERT_EQ(vaskmerePrepareSessionBranch(db, "feature", &prepared), SQLITE_OK);
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(bt->session.branchName, nullptr);
  // The session takes over the prepared string, so the test must not free it. All that can fail,
  // such as the allocation, has happened in the prepare step.
  vaskmereInstallPreparedSessionBranch(db, prepared);
  EXPECT_STREQ(sessionBranchName(bt), "feature");
  // Installing null puts the session back on the default branch.
  vaskmereInstallPreparedSessionBranch(db, nullptr);
  EXPECT_STREQ(sessionBranchName(bt), "main");
  EXPECT_EQ(vaskmerePrepareSessionBranch(db, "x", nullptr), SQLITE_MISUSE);
}

TEST_F(Session, AuthorSetterAllocatesOnlyOnChangeAndClearsWithNull) {
  ASSERT_EQ(vaskmereSetAuthorName(db, "Ada"), SQLITE_OK);
  char* first = bt->session.authorName;
  ASSERT_EQ(vaskmereSetAuthorName(db, "Ada"), SQLITE_OK);
  // The same pointer shows that an unchanged name is not copied again.
  EXPECT_EQ(bt->session.authorName, first);
  ASSERT_EQ(vaskmereSetAuthorEmail(db, "ada@example.com"), SQLITE_OK);
  EXPECT_STREQ(bt->session.authorEmail, "ada@example.com");
  ASSERT_EQ(vaskmereSetAuthorName(db, nullptr), SQLITE_OK);
  EXPECT_EQ(bt->session.authorName, nullptr);
  // Clearing a name that is already null succeeds too.
  ASSERT_EQ(vaskmereSetAuthorName(db, nullptr), SQLITE_OK);
}

TEST_F(Session, WithoutAVersionedMainDatabaseSettersSucceedButBranchAndAuthorAreMisuse) {
  // The stock btree has no session, so the calls split in two groups: branch and author setters
  // report misuse, while the staged, merge and rebase setters do nothing and return OK.
  db->aDb[0].pBt = stockMain;
  ProllyHash h = catalog_test::filled(1);
  EXPECT_EQ(vaskmereSetSessionBranch(db, "x"), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereSetAuthorName(db, "x"), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereSetAuthorEmail(db, "x"), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereSetSessionStaged(db, &h), SQLITE_OK);
  EXPECT_EQ(vaskmereSetSessionMergeState(db, 1, &h, &h), SQLITE_OK);
  EXPECT_EQ(vaskmereSetSessionRebaseState(db, 1, &h, &h, "a", "b"), SQLITE_OK);
  EXPECT_EQ(vaskmereSessionHasUnresolvedConflicts(db), 0);
  EXPECT_EQ(vaskmereLoadWorkingSet(db, "main"), SQLITE_ERROR);
  EXPECT_EQ(vaskmereSetSessionBranch(nullptr, "x"), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereSetSessionStaged(nullptr, &h), SQLITE_OK);
  // The versioned btree still exists beside the connection, and this shows that the ignored
  // setters did not reach it.
  EXPECT_TRUE(prollyHashIsEmpty(&bt->session.work.staged));
}

TEST_F(Session, RebaseNamesAbove63BytesAreRefusedWithNothingChanged) {
  // 63 bytes is the longest accepted name and 64 the first refused one, not counting the
  // terminator.
  std::string longest(63, 'r');
  std::string tooLong(64, 'r');
  ProllyHash one = catalog_test::filled(1);
  ASSERT_EQ(vaskmereSetSessionRebaseState(db, 1, &one, nullptr, longest.c_str(), "main"), SQLITE_OK);
  EXPECT_EQ(bt->session.rebaseBranch1, longest);
  EXPECT_STREQ(bt->session.rebaseBranch2, "main");
  ProllyHash two = catalog_test::filled(2);
  // Here the first name is valid and the second too long. Both have to be checked before any field
  // is written, or state 3, hash two and the name "a" would already be in place when the error is
  // returned.
  EXPECT_EQ(vaskmereSetSessionRebaseState(db, 3, &two, &two, "a", tooLong.c_str()), SQLITE_TOOBIG);
  EXPECT_EQ(bt->session.work.rebaseState, 1);
  EXPECT_EQ(bt->session.work.rebaseCommit1, one);
  EXPECT_TRUE(prollyHashIsEmpty(&bt->session.work.rebaseCommit2));
  EXPECT_EQ(bt->session.rebaseBranch1, longest);
}

TEST_F(Session, ClearingTheMergeStateKeepsViolationsAndPendingReplay) {
  ProllyHash merge = catalog_test::filled(1);
  ProllyHash conflicts = catalog_test::filled(2);
  ProllyHash violations = catalog_test::filled(3);
  ASSERT_EQ(vaskmereSetSessionMergeState(db, 1, &merge, &conflicts), SQLITE_OK);
  ASSERT_EQ(vaskmereSetSessionConstraintViolationsCatalog(db, &violations), SQLITE_OK);
  // The argument 7 is stored as 1, since the field is a flag and any non-zero value sets it.
  ASSERT_EQ(vaskmereSetSessionPendingReplayCommit(db, 7), SQLITE_OK);
  EXPECT_EQ(bt->session.work.pendingReplay, 1);
  EXPECT_EQ(vaskmereSessionHasUnresolvedConflicts(db), 1);
  EXPECT_EQ(vaskmereSessionHasConstraintViolations(db), 1);
  // The clear covers the merge flag, merge commit and conflicts. Violations and pending replay
  // have setters of their own and must survive it.
  ASSERT_EQ(vaskmereClearSessionMergeState(db), SQLITE_OK);
  EXPECT_EQ(bt->session.work.mergeActive, 0);
  EXPECT_TRUE(prollyHashIsEmpty(&bt->session.work.mergeCommit));
  EXPECT_EQ(vaskmereSessionHasUnresolvedConflicts(db), 0);
  EXPECT_EQ(bt->session.work.violations, violations);
  EXPECT_EQ(bt->session.work.pendingReplay, 1);
}

TEST_F(Session, MergeSourceSpecNeedsBothTextAndHash) {
  ProllyHash h = catalog_test::filled(4);
  ASSERT_EQ(vaskmereSetSessionMergeSourceSpec(db, "origin/main", &h), SQLITE_OK);
  EXPECT_STREQ(bt->session.mergeSourceSpec, "origin/main");
  EXPECT_EQ(bt->session.mergeSourceHash, h);
  // The text alone is not enough: with a null hash both fields are emptied, so a spec cannot stay
  // behind paired with a hash that belongs to another merge.
  ASSERT_EQ(vaskmereSetSessionMergeSourceSpec(db, "origin/main", nullptr), SQLITE_OK);
  EXPECT_EQ(bt->session.mergeSourceSpec, nullptr);
  EXPECT_TRUE(prollyHashIsEmpty(&bt->session.mergeSourceHash));
}

TEST_F(Session, SettersInsideAWriteTransactionOpenTheMissingSavepointLevelsFirst) {
  beginWrite(bt);
  ProllyHash before = catalog_test::filled(1);
  bt->session.work.staged = before;
  // The connection now counts one savepoint while the btree has none open, so the next setter has
  // to catch up before it writes.
  db->nSavepoint = 1;
  ProllyHash after = catalog_test::filled(2);
  ASSERT_EQ(vaskmereSetSessionStaged(db, &after), SQLITE_OK);
  ASSERT_EQ(bt->savepointCount, 1);
  // The order shows here: the level holds the value from before the call. Had the field been
  // written first, the level would have captured filled(2) and a rollback could not bring
  // filled(1) back.
  EXPECT_EQ(bt->savepoints[0].work.staged, before);
  EXPECT_EQ(bt->session.work.staged, after);
}

TEST_F(Session, LoadingABranchWithoutWorkingSetClearsTheStoredFields) {
  ProllyHash h = catalog_test::filled(9);
  // Each field starts non-empty so that the clearing can be seen. A branch without a stored
  // working set counts as an empty one, not as an error.
  bt->session.work.staged = h;
  bt->session.work.mergeActive = 1;
  bt->session.work.violations = h;
  bt->session.work.rebaseState = 1;
  bt->session.work.pendingReplay = 1;
  bt->session.rebaseBranch1 = copyOwnedString("topic");
  bt->session.head = h;
  ASSERT_EQ(vaskmereLoadWorkingSet(db, "main"), SQLITE_OK);
  EXPECT_TRUE(prollyHashIsEmpty(&bt->session.work.staged));
  EXPECT_EQ(bt->session.work.mergeActive, 0);
  EXPECT_TRUE(prollyHashIsEmpty(&bt->session.work.violations));
  EXPECT_EQ(bt->session.work.rebaseState, 0);
  EXPECT_EQ(bt->session.work.pendingReplay, 0);
  EXPECT_EQ(bt->session.rebaseBranch1, nullptr);
  EXPECT_EQ(bt->session.head, h);  // the head belongs to the reload, not to this load
}

TEST_F(Session, LoadingAStoredWorkingSetTakesItsFields) {
  BranchState stored{};
  stored.staged = catalog_test::filled(1);
  stored.mergeFlag = 1;
  stored.conflicts = catalog_test::filled(2);
  stored.violations = catalog_test::filled(3);
  stored.rebaseState = 1;
  // The state merely borrows this literal, so it must not go through btreeClearBranchState, which
  // frees names.
  stored.rebaseName2 = const_cast<char*>("main");
  ASSERT_EQ(btreeStoreWorkingSetBlob(&store->chunkStore, "dev", &stored), SQLITE_OK);
  // The load resets this flag, so a replay left pending by the earlier state does not carry over
  // to the loaded branch.
  bt->session.work.pendingReplay = 1;
  ASSERT_EQ(vaskmereLoadWorkingSet(db, "dev"), SQLITE_OK);
  EXPECT_EQ(bt->session.work.staged, catalog_test::filled(1));
  EXPECT_EQ(bt->session.work.mergeActive, 1);
  EXPECT_EQ(bt->session.work.conflicts, catalog_test::filled(2));
  EXPECT_EQ(bt->session.work.violations, catalog_test::filled(3));
  EXPECT_EQ(bt->session.work.pendingReplay, 0);
  EXPECT_STREQ(bt->session.rebaseBranch2, "main");
}

TEST_F(Session, ConflictsOutsideATransactionComeFromTheStoredWorkingSet) {
  // The session holds 7 and the store 8, so each answer tells which of the two it was read from.
  bt->session.work.conflicts = catalog_test::filled(7);
  BranchState stored{};
  stored.conflicts = catalog_test::filled(8);
  ASSERT_EQ(btreeStoreWorkingSetBlob(&store->chunkStore, "main", &stored), SQLITE_OK);
  // The output starts filled so that an empty answer must have been written by the call.
  ProllyHash answer = catalog_test::filled(0xFF);
  vaskmereGetSessionConflictsCatalog(db, &answer);
  EXPECT_TRUE(prollyHashIsEmpty(&answer));  // merge flag 0: whatever the hash says
  stored.mergeFlag = 1;
  ASSERT_EQ(btreeStoreWorkingSetBlob(&store->chunkStore, "main", &stored), SQLITE_OK);
  vaskmereGetSessionConflictsCatalog(db, &answer);
  EXPECT_EQ(answer, catalog_test::filled(8));
  // Inside a write transaction the session's own, possibly unsaved, hash counts, so the answer
  // changes from the stored 8 to 7.
  beginWrite(bt);
  vaskmereGetSessionConflictsCatalog(db, &answer);
  EXPECT_EQ(answer, catalog_test::filled(7));
}

TEST_F(Session, SeedingReportsSessionHashesThenTableRootsAndStopsAtTheFirstError) {
  // Each hash is filled with its expected position, so the first byte recorded for it gives the
  // order directly: session fields 1 to 7, then the root of table 1 as 8.
  bt->session.head = catalog_test::filled(1);
  bt->session.work.staged = catalog_test::filled(2);
  bt->session.work.mergeCommit = catalog_test::filled(3);
  bt->session.work.conflicts = catalog_test::filled(4);
  bt->session.work.rebaseCommit1 = catalog_test::filled(5);
  bt->session.work.rebaseCommit2 = catalog_test::filled(6);
  bt->session.work.violations = catalog_test::filled(7);
  findTable(bt, 1)->root = catalog_test::filled(8);
  std::vector<uint8_t> seen;
  auto record = [](void* context, const ProllyHash* hash) {
    static_cast<std::vector<uint8_t>*>(context)->push_back(hash->bytes[0]);
    return 0;
  };
  ASSERT_EQ(vaskmereSeedSessionHashes(db, &store->chunkStore, record, &seen), SQLITE_OK);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  auto stopAtThird = [](void* context, const ProllyHash*) {
    auto* calls = static_cast<int*>(context);
    // The third call returns an error, which must end the walk at once and come back unchanged as
    // the result; five of the eight hashes are then not reported.
    return ++*calls == 3 ? SQLITE_NOMEM : 0;
  };
  int calls = 0;
  EXPECT_EQ(vaskmereSeedSessionHashes(db, &store->chunkStore, stopAtThird, &calls), SQLITE_NOMEM);
  EXPECT_EQ(calls, 3);
  // A session reports hashes just for the store it works on. For a different one the call succeeds
  // without calling back.
  ChunkStore other{};
  seen.clear();
  EXPECT_EQ(vaskmereSeedSessionHashes(db, &other, record, &seen), SQLITE_OK);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Session, BackupCopyKeepsTheBranchTheSourceHasOrTakesItsDefault) {
  ChunkStore source{};
  ASSERT_EQ(chunkStoreOpen(&source, nullptr, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
  ProllyHash none{};
  ASSERT_EQ(chunkStoreAddBranch(&source, "trunk", &none), SQLITE_OK);
  ASSERT_EQ(chunkStoreSetDefaultBranch(&source, "trunk"), SQLITE_OK);
  char* name = nullptr;
  EXPECT_EQ(vaskmereBtreePrepareBackupBranch(handle(), &source, nullptr), SQLITE_MISUSE);
  // The session is on "main", which the source does not have, so the source's default "trunk" is
  // handed back for installing.
  ASSERT_EQ(vaskmereBtreePrepareBackupBranch(handle(), &source, &name), SQLITE_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "trunk");
  // The btree takes over the name, so the test does not free it.
  vaskmereBtreeInstallBackupBranch(handle(), name);
  EXPECT_STREQ(sessionBranchName(bt), "trunk");
  // The session is now on "trunk", which the source has, so there is nothing to switch and the
  // name comes back null.
  ASSERT_EQ(vaskmereBtreePrepareBackupBranch(handle(), &source, &name), SQLITE_OK);
  EXPECT_EQ(name, nullptr);
  chunkStoreClose(&source);
}

}  // namespace
