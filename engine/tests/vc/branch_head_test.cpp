// Branch heads and refs transactions with two connections on one database file: a head is
// confirmed only against the disk, under the writer lock; a refs transaction whose expectation,
// mutation or conflict check fails leaves memory and disk as they were.
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "vc/branch_head.h"

#include <gtest/gtest.h>

#include <string>

#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "vc/refs_transaction.h"
#include "vc_fixture.h"

namespace {

// Moves or adds a branch and commits, as a writer does.
void setBranch(ChunkStore* store, const char* name, const ProllyHash& commit) {
  // The helper edits only while it holds a lock level, and the edit starts from the refs as the
  // lock call left them. ASSERT in a void helper returns from the helper alone, so the calling
  // test runs on after a failure here.
  ASSERT_EQ(vaskmereLockAndRefreshForRefs(store), SQLITE_OK);
  // SQLITE_NOTFOUND from the update selects the add. The callers below pass "main", which SetUp
  // has created, so they take the update path.
  if (chunkStoreUpdateBranch(store, name, &commit) == SQLITE_NOTFOUND) {
    ASSERT_EQ(chunkStoreAddBranch(store, name, &commit), SQLITE_OK);
  }
  // The edit so far is in memory. Serializing turns it into refs that the commit can write, so the
  // order edit, serialize, commit has to stay.
  ASSERT_EQ(chunkStoreSerializeRefs(store), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store), SQLITE_OK);
  chunkStoreUnlock(store);
}

// The branch's head as a connection opened now reads it; "absent" when there is none.
std::string headOnDisk(const std::string& path, const char* branch) {
  // A store opened for each call has no refs cached from before, so the answer comes from the file
  // and not from a connection under test.
  FileStore reader(path);
  ProllyHash head{};
  // Any failed lookup reads as "absent", not just a missing branch.
  return chunkStoreFindBranch(reader.get(), branch, &head) == SQLITE_OK ? hexOf(head) : "absent";
}

std::string headInMemory(ChunkStore* store, const char* branch) {
  ProllyHash head{};
  return chunkStoreFindBranch(store, branch, &head) == SQLITE_OK ? hexOf(head) : "absent";
}

class SharedFile : public ::testing::Test {
 protected:
  // Leaves "main" at c0 on disk as the default branch, with c1 and c2 stored as its descendants.
  // No branch points at those two, so a test can move a branch to them without creating commits
  // first.
  void SetUp() override {
    ChunkStore* a = first_.get();
    c0_ = storeCommit(a, {}, "c0");
    ASSERT_EQ(chunkStoreAddBranch(a, "main", &c0_), SQLITE_OK);
    ASSERT_EQ(chunkStoreSetDefaultBranch(a, "main"), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(a), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(a), SQLITE_OK);
    c1_ = storeCommit(a, {c0_}, "c1");
    c2_ = storeCommit(a, {c1_}, "c2");
    ASSERT_EQ(chunkStoreCommit(a), SQLITE_OK);
  }

  TempFolder folder_;
  const std::string path_ = folder_.file("notes.vaskmere");
  // Members are built in declaration order and destroyed in reverse: the path needs the folder,
  // the store needs the path, and the store closes before the folder goes away.
  FileStore first_{path_};
  ProllyHash c0_{}, c1_{}, c2_{};
};

TEST_F(SharedFile, ConfirmsOnlyTheTipOnDisk) {
  FileStore second(path_);
  ChunkStore* a = first_.get();
  ChunkStore* b = second.get();

  // Success returns with one lock level still held, so that the caller can write on the head it
  // has just confirmed. The caller must unlock.
  ASSERT_EQ(vaskmereRefreshAndConfirmHeadOnStore(b, "main", c0_), SQLITE_OK);
  EXPECT_EQ(b->lockDepth, 1);
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(a, nullptr), SQLITE_BUSY);  // the lock keeps other writers out
  chunkStoreUnlock(b);

  setBranch(a, "main", c1_);
  // b still caches c0, but the disk says c1.
  EXPECT_EQ(headInMemory(b, "main"), hexOf(c0_));
  // A refused confirmation gives its own level back, so the caller must not unlock after
  // SQLITE_BUSY.
  EXPECT_EQ(vaskmereRefreshAndConfirmHeadOnStore(b, "main", c0_), SQLITE_BUSY);
  EXPECT_EQ(b->lockDepth, 0);
  // A null branch name means the default branch, here "main". The call also refreshes the cached
  // refs, which is why the next lookup in b finds c1.
  ASSERT_EQ(vaskmereRefreshAndConfirmHeadOnStore(b, nullptr, c1_), SQLITE_OK);
  EXPECT_EQ(headInMemory(b, "main"), hexOf(c1_));
  // Levels nest; each confirmation holds one.
  ASSERT_EQ(vaskmereRefreshAndConfirmHeadOnStore(b, "main", c1_), SQLITE_OK);
  EXPECT_EQ(b->lockDepth, 2);
  chunkStoreUnlock(b);
  chunkStoreUnlock(b);
  EXPECT_EQ(b->lockDepth, 0);

  // An all-zero expected hash means that the branch must not exist: it holds for "gone" and fails
  // for "main". A real hash fails when the branch is missing or has another tip, as c2 does while
  // main is at c1.
  const struct {
    const char* branch;
    ProllyHash expected;
    int rc;
  } cases[] = {
      {"gone", ProllyHash{}, SQLITE_OK},
      {"gone", c0_, SQLITE_BUSY},
      {"main", ProllyHash{}, SQLITE_BUSY},
      {"main", c2_, SQLITE_BUSY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vaskmereRefreshAndConfirmHeadOnStore(b, c.branch, c.expected), c.rc) << c.branch;
    if (c.rc == SQLITE_OK) chunkStoreUnlock(b);
    EXPECT_EQ(b->lockDepth, 0) << c.branch;
  }
}

TEST_F(SharedFile, TwoWritersThatReadTheSameHead) {
  FileStore second(path_);
  ChunkStore* a = first_.get();
  ChunkStore* b = second.get();
  // Both read c0. The first confirms and moves the branch inside its lock level.
  ASSERT_EQ(vaskmereRefreshAndConfirmHeadOnStore(a, "main", c0_), SQLITE_OK);
  // Move, serialize and commit all happen before the unlock. If the lock were released after the
  // confirmation, another writer could move the branch in between.
  ASSERT_EQ(chunkStoreUpdateBranch(a, "main", &c1_), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(a), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(a), SQLITE_OK);
  chunkStoreUnlock(a);
  // The second is told to retry and moves nothing.
  EXPECT_EQ(vaskmereRefreshAndConfirmHeadOnStore(b, "main", c0_), SQLITE_BUSY);
  EXPECT_EQ(headOnDisk(path_, "main"), hexOf(c1_));
}

struct Mutation {
  const char* addBranch;  // added at c0 when not null
  // Returned after the branch was added, so a case can fail with an edit already made in memory.
  int rc;
  const ProllyHash* at;
};

// Callback for the refs transaction; the context is a Mutation. A failed add is returned at once,
// otherwise the code chosen by the case decides whether the transaction goes on.
int applyMutation(sqlite3*, ChunkStore* store, void* context) {
  const auto* m = static_cast<const Mutation*>(context);
  if (m->addBranch != nullptr) {
    const int rc = chunkStoreAddBranch(store, m->addBranch, m->at);
    if (rc != SQLITE_OK) return rc;
  }
  return m->rc;
}

// Branches whose name starts with "conflicted" hold unresolved conflicts; "unreadable" cannot be read.
int namedConflicts(ChunkStore*, const ChunkStoreBranch& branch, bool* hasConflicts) {
  const std::string name = branch.name;
  // An error from the check itself is passed on as it is, apart from a conflict found: the cases
  // below expect SQLITE_CORRUPT here and SQLITE_CONSTRAINT for conflicts.
  if (name == "unreadable") return SQLITE_CORRUPT;
  *hasConflicts = name.rfind("conflicted", 0) == 0;
  return SQLITE_OK;
}

TEST_F(SharedFile, RefsTransactionCommitsOnlyWhatFullySucceeded) {
  ChunkStore* a = first_.get();
  setBranch(a, "main", c1_);
  const ProllyHash staleTip = c0_;
  // The cases run in order on one store: the first creates "dev", which the third needs to exist.
  // In an expectation, a null hash pointer means that the branch must not exist.
  const struct {
    const char* what;
    VaskmereRefsExpectation expectation;
    Mutation mutation;
    int rc;
  } cases[] = {
      {"expected tip holds", {"main", &c1_}, {"dev", SQLITE_OK, &c0_}, SQLITE_OK},
      {"stale tip", {"main", &staleTip}, {"x1", SQLITE_OK, &c0_}, SQLITE_BUSY},
      {"must not exist but does", {"dev", nullptr}, {"x2", SQLITE_OK, &c0_}, SQLITE_BUSY},
      {"must exist but does not", {"nope", &c0_}, {"x3", SQLITE_OK, &c0_}, SQLITE_BUSY},
      {"mutation fails after an edit", {"nope", nullptr}, {"x4", SQLITE_ABORT, &c0_}, SQLITE_ABORT},
      {"conflicts stay uncommitted", {"main", &c1_}, {"conflicted", SQLITE_OK, &c0_}, SQLITE_CONSTRAINT},
      {"unreadable working set", {"main", &c1_}, {"unreadable", SQLITE_OK, &c0_}, SQLITE_CORRUPT},
  };
  for (const auto& c : cases) {
    // Taken again for each case, because the successful first case changes both the root and the
    // number of branches.
    const ProllyHash rootBefore = a->rootHash;
    const int branchesBefore = a->refs.branchCount;
    Mutation mutation = c.mutation;
    EXPECT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, a, &c.expectation, 1, applyMutation, &mutation, namedConflicts),
              c.rc)
        << c.what;
    // The transaction releases its lock on success and on failure alike, unlike a confirmation,
    // which keeps a level for its caller.
    EXPECT_EQ(a->lockDepth, 0) << c.what;
    if (c.rc != SQLITE_OK) {
      EXPECT_TRUE(a->rootHash == rootBefore) << c.what;
      // Case "x4" shows the undo in memory: the callback adds the branch and then returns
      // SQLITE_ABORT, yet the count must be back at its old value.
      EXPECT_EQ(a->refs.branchCount, branchesBefore) << c.what;
      EXPECT_EQ(headOnDisk(path_, c.mutation.addBranch), "absent") << c.what;
    }
  }
  EXPECT_EQ(headOnDisk(path_, "dev"), hexOf(c0_));
  EXPECT_EQ(headOnDisk(path_, "main"), hexOf(c1_));
}

TEST_F(SharedFile, RefsTransactionSeesAnotherWritersCommit) {
  FileStore second(path_);
  ChunkStore* b = second.get();
  setBranch(first_.get(), "main", c2_);
  // b never refreshed: its expectation is checked against the disk, and its edit lands on top of
  // the other writer's move.
  Mutation mutation{"feature", SQLITE_OK, &c1_};
  // b opened while main was at c0. Compared with that cached head, the expectation of c2 would be
  // refused.
  const VaskmereRefsExpectation expectation{"main", &c2_};
  ASSERT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, b, &expectation, 1, applyMutation, &mutation, namedConflicts),
            SQLITE_OK);
  // main still at c2 shows that writing b's refs did not put its old c0 back.
  EXPECT_EQ(headOnDisk(path_, "main"), hexOf(c2_));
  EXPECT_EQ(headOnDisk(path_, "feature"), hexOf(c1_));
}

TEST_F(SharedFile, RefsTransactionRefusesBadArguments) {
  ChunkStore* a = first_.get();
  // Adds no branch and returns SQLITE_OK, so the one accepted call at the end has nothing to
  // change.
  Mutation mutation{nullptr, SQLITE_OK, nullptr};
  const VaskmereRefsExpectation expectation{"main", &c0_};
  EXPECT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, nullptr, nullptr, 0, applyMutation, &mutation, namedConflicts),
            SQLITE_MISUSE);
  EXPECT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, a, nullptr, 0, nullptr, &mutation, namedConflicts), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, a, nullptr, 0, applyMutation, &mutation, nullptr), SQLITE_MISUSE);
  // The array is valid here and the count alone is wrong; the next call has a count of 1 with no
  // array. A null array is accepted with a count of 0, as the last call shows.
  EXPECT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, a, &expectation, -1, applyMutation, &mutation, namedConflicts),
            SQLITE_MISUSE);
  EXPECT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, a, nullptr, 1, applyMutation, &mutation, namedConflicts),
            SQLITE_MISUSE);
  EXPECT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, a, nullptr, 0, applyMutation, &mutation, namedConflicts),
            SQLITE_OK);
}

TEST(MemoryStoreRefs, TransactionNeedsNoLockFile) {
  MemoryStore store;
  const ProllyHash c0 = storeCommit(store.get(), {}, "c0");
  Mutation mutation{"main", SQLITE_OK, &c0};
  // The null hash requires that "main" does not exist yet, which holds in a new store; the
  // mutation then creates it at c0.
  const VaskmereRefsExpectation expectation{"main", nullptr};
  ASSERT_EQ(vaskmereMutateRefsExpectedOnStore(nullptr, store.get(), &expectation, 1, applyMutation, &mutation,
                                              namedConflicts),
            SQLITE_OK);
  EXPECT_EQ(headInMemory(store.get(), "main"), hexOf(c0));
  // A memory store follows the same lock rule as a file: a successful confirmation holds a level
  // that must be released.
  ASSERT_EQ(vaskmereRefreshAndConfirmHeadOnStore(store.get(), "main", c0), SQLITE_OK);
  chunkStoreUnlock(store.get());
  EXPECT_EQ(vaskmereRefreshAndConfirmHeadOnStore(store.get(), "main", ProllyHash{}), SQLITE_BUSY);
}

}  // namespace
