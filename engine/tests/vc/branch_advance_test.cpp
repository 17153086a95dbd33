// Commits, saved states and branch moves on connections to one versioned file. The race of two
// writers is driven deterministically: the second connection commits from inside the first one's
// command, between its save and its compare-and-advance.
#include "vc/branch_advance.h"
#include "vc/branch_head.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refs/refs_operations.h"
#include "objects/hash_text.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/refs_transaction.h"
#include "vc/txn_state.h"
#include "vc_fixture.h"

namespace {

// A lookup that fails with any code reads as "absent". The answer comes from the given store
// object, so passing the store of a fresh connection is how the tests look at what reached the
// disk.
std::string branchHead(ChunkStore* store, const char* branch) {
  ProllyHash head{};
  return chunkStoreFindBranch(store, branch, &head) == SQLITE_OK ? hexOf(head) : "absent";
}

// A commit of the connection's current tables on top of its head.
ProllyHash commitOfTables(sqlite3* db, const char* message, ProllyHash* working) {
  // The flush comes first because the commit records the catalog hash it yields. The hash is
  // handed back through working since the advance calls need it too. Only the commit is stored
  // here; branch and session head stay where they were until an advance.
  EXPECT_EQ(vaskmereFlushCatalogToHash(db, working), SQLITE_OK);
  VaskmereCommitRequest request{};
  request.firstParent = sessionOf(db).head;
  request.catalog = *working;
  request.message = message;
  ProllyHash commit{};
  EXPECT_EQ(vaskmereCreateAndStoreCommit(db, request, &commit), SQLITE_OK);
  return commit;
}

// What a command leaves behind that the tests compare before and after it.
struct SessionPicture {
  // Hashes are held as text copies, so a picture taken before a command does not change with the
  // session, and the defaulted comparison covers the fields together.
  std::string branch, head, staged, mergeCommit, conflicts, violations;
  int merging;
  bool operator==(const SessionPicture&) const = default;
};

SessionPicture pictureOf(sqlite3* db) {
  const ProllySession& s = sessionOf(db);
  // A session without a branch name is shown as "main", so a null name and an explicit "main"
  // compare equal.
  return {s.branchName != nullptr ? s.branchName : "main",
          hexOf(s.head),
          hexOf(s.work.staged),
          hexOf(s.work.mergeCommit),
          hexOf(s.work.conflicts),
          hexOf(s.work.violations),
          s.work.mergeActive};
}

using SessionCommits = VersionedFiles;

// Stores a commit under several session identities and reads it back. With nothing set, the name
// falls back to "vaskmere" and the email to empty text. Name and email fall back separately: in
// the last case "Ann" is kept while the email is empty.
TEST_F(SessionCommits, CommitsTakeTheSessionsAuthorUnlessGivenOne) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  ProllyHash working{};
  const struct {
    const char* sessionName;
    const char* sessionEmail;
    const char* author;
    const char* email;
    std::string expectedAuthor, expectedEmail;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "vaskmere", ""},
      {"Ann", "ann@example.com", nullptr, nullptr, "Ann", "ann@example.com"},
      {"Ann", "ann@example.com", "Bo", "bo@example.com", "Bo", "bo@example.com"},
      {"Ann", nullptr, nullptr, nullptr, "Ann", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(vaskmereSetAuthorName(db, c.sessionName), SQLITE_OK);
    ASSERT_EQ(vaskmereSetAuthorEmail(db, c.sessionEmail), SQLITE_OK);
    ASSERT_EQ(vaskmereFlushCatalogToHash(db, &working), SQLITE_OK);
    VaskmereCommitRequest request{};
    request.firstParent = sessionOf(db).head;
    request.catalog = working;
    request.message = "m";
    request.author = c.author;
    request.email = c.email;
    ProllyHash commit{};
    ASSERT_EQ(vaskmereCreateAndStoreCommit(db, request, &commit), SQLITE_OK);
    VaskmereCommit loaded;
    ASSERT_EQ(vaskmereLoadCommit(db, &commit, &loaded), SQLITE_OK);
    EXPECT_EQ(loaded.authorName, c.expectedAuthor);
    EXPECT_EQ(loaded.authorEmail, c.expectedEmail);
    // The loop stores commits but does not advance the branch, so the session head stays put and
    // is the parent in all the cases.
    EXPECT_TRUE(loaded.parent == sessionOf(db).head);
    vaskmereCommitClear(&loaded);
    ProllyHash catalog{};
    EXPECT_EQ(vaskmereCommitCatalogHash(db, &commit, &catalog), SQLITE_OK);
    EXPECT_TRUE(catalog == working);
  }
}

// The table goes from row 1 to rows 1 and 2 and back to row 1. The hash depends on the contents
// and not on the edits that led there, so the last flush gives the first hash again.
TEST_F(SessionCommits, CatalogHashFollowsTheTables) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  ProllyHash first{}, again{}, changed{}, back{};
  ASSERT_EQ(vaskmereFlushCatalogToHash(db, &first), SQLITE_OK);
  ASSERT_EQ(vaskmereFlushCatalogToHash(db, &again), SQLITE_OK);
  EXPECT_TRUE(first == again);
  exec(db, "INSERT INTO t VALUES(2)");
  ASSERT_EQ(vaskmereFlushCatalogToHash(db, &changed), SQLITE_OK);
  EXPECT_FALSE(first == changed);
  // Edits still pending inside a transaction count too.
  exec(db, "BEGIN; DELETE FROM t WHERE x = 2");
  ASSERT_EQ(vaskmereFlushCatalogToHash(db, &back), SQLITE_OK);
  EXPECT_TRUE(first == back);
  // Row 2 is back after the rollback, so flushing in the middle of the transaction did not make
  // the pending delete permanent.
  exec(db, "ROLLBACK");
  EXPECT_EQ(rows(db, "SELECT x FROM t ORDER BY x"), (std::vector<std::string>{"1", "2"}));
}

// Three hashes get three answers. The session head is a commit and passes; the filled hash names
// no stored chunk and is not found; the catalog hash names a chunk that exists but is no commit,
// which counts as corrupt.
TEST_F(SessionCommits, LoadingTellsMissingAndForeignChunksApart) {
  sqlite3* db = open();
  ProllyHash catalog{};
  ASSERT_EQ(vaskmereFlushCatalogToHash(db, &catalog), SQLITE_OK);
  const ProllyHash missing = filledHash(0x42);
  EXPECT_EQ(vaskmereValidateCommitHash(db, &sessionOf(db).head), SQLITE_OK);
  EXPECT_EQ(vaskmereValidateCommitHash(db, &missing), SQLITE_NOTFOUND);
  EXPECT_EQ(vaskmereValidateCommitHash(db, &catalog), SQLITE_CORRUPT);
  ProllyHash out = filledHash(1);
  EXPECT_EQ(vaskmereCommitCatalogHash(db, &missing, &out), SQLITE_NOTFOUND);
}

// Commit, state and branch calls on a connection from openStock answer SQLITE_ERROR, so callers
// can tell an unversioned file from a missing commit, which is SQLITE_NOTFOUND.
TEST_F(SessionCommits, OrdinaryFilesHaveNoCommits) {
  sqlite3* stock = openStock();
  const ProllyHash any = filledHash(1);
  ProllyHash out{};
  VaskmereCommit commit;
  VaskmereTxnState state;
  EXPECT_EQ(vaskmereLoadCommit(stock, &any, &commit), SQLITE_ERROR);
  EXPECT_EQ(vaskmereValidateCommitHash(stock, &any), SQLITE_ERROR);
  EXPECT_EQ(vaskmereCommitCatalogHash(stock, &any, &out), SQLITE_ERROR);
  EXPECT_EQ(vaskmereCreateAndStoreCommit(stock, VaskmereCommitRequest{}, &out), SQLITE_ERROR);
  EXPECT_EQ(vaskmereFlushCatalogToHash(stock, &out), SQLITE_ERROR);
  EXPECT_EQ(vaskmereSaveTxnState(stock, &state), SQLITE_ERROR);
  // A refused save leaves the state empty, with no branch name that would have to be freed.
  EXPECT_EQ(state.branch, nullptr);
  EXPECT_EQ(vaskmereRestoreTxnState(stock, &state), SQLITE_ERROR);
  EXPECT_EQ(vaskmereAdvanceBranch(stock, &any, &any, &any), SQLITE_ERROR);
  EXPECT_EQ(vaskmereCompareAndAdvanceBranch(stock, &any, &any, &any, &any), SQLITE_ERROR);
}

using SavedState = VersionedFiles;

// Changes the tables and each field that SessionPicture compares, all after the save, and expects
// the restore to undo the lot.
TEST_F(SavedState, RestorePutsBackTablesAndSessionFields) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  const SessionPicture before = pictureOf(db);
  VaskmereTxnState state;
  ASSERT_EQ(vaskmereSaveTxnState(db, &state), SQLITE_OK);
  EXPECT_STREQ(state.branch, "main");

  // Edits of the command's own transaction: a restore puts back what it found.
  exec(db, "BEGIN; INSERT INTO t VALUES(2); CREATE TABLE u(y)");
  ProllyBtree* p = mainBtreeOf(db);
  // The hashes are filled with the distinct values 1 to 5, so a restore that mixed up two fields
  // would show in the picture.
  p->session.head = filledHash(5);
  ASSERT_EQ(vaskmereSetSessionBranch(db, "elsewhere"), SQLITE_OK);
  const ProllyHash staged = filledHash(1), merge = filledHash(2), conflicts = filledHash(3), violations = filledHash(4);
  ASSERT_EQ(vaskmereSetSessionStaged(db, &staged), SQLITE_OK);
  ASSERT_EQ(vaskmereSetSessionMergeState(db, 1, &merge, &conflicts), SQLITE_OK);
  ASSERT_EQ(vaskmereSetSessionConstraintViolationsCatalog(db, &violations), SQLITE_OK);

  // The restore hands the command's own error back when it succeeds itself, so a command can
  // return this result directly.
  EXPECT_EQ(vaskmereRestoreTxnStateOnFailure(db, &state, SQLITE_BUSY), SQLITE_BUSY);
  EXPECT_EQ(state.branch, nullptr) << "the state is consumed";
  EXPECT_EQ(pictureOf(db), before);
  EXPECT_EQ(rows(db, "SELECT x FROM t"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(rows(db, "SELECT count(*) FROM sqlite_master WHERE name = 'u'"), (std::vector<std::string>{"0"}));
  // The transaction opened above is still active after the restore. Committing it must not bring
  // back row 2, which the new connection below confirms from the file.
  exec(db, "COMMIT");
  EXPECT_EQ(rows(open(), "SELECT x FROM t"), (std::vector<std::string>{"1"}));
}

// The command caught up with rows another connection committed after the save (as taking the writer
// lock does) and then failed: the restored tables are older than the stored ones, and the next
// write goes on from the stored ones.
TEST_F(SavedState, RowsCommittedSinceTheSaveOutliveTheRestore) {
  sqlite3* a = open();
  exec(a, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  sqlite3* b = open();
  VaskmereTxnState state;
  ASSERT_EQ(vaskmereSaveTxnState(a, &state), SQLITE_OK);
  // Commits row 2 after the save, so the saved state of a knows only row 1.
  exec(b, "INSERT INTO t VALUES(2)");
  {
    VaskmereCmdWriterLock lock;
    ASSERT_EQ(lock.acquire(a), SQLITE_OK);
  }
  EXPECT_EQ(vaskmereRestoreTxnStateOnFailure(a, &state, SQLITE_ERROR), SQLITE_ERROR);
  // If this write were built on the restored tables, the file would end with rows 1 and 3 and the
  // row committed by b would be lost.
  exec(a, "INSERT INTO t VALUES(3)");
  const std::vector<std::string> all{"1", "2", "3"};
  EXPECT_EQ(rows(a, "SELECT x FROM t ORDER BY x"), all);
  EXPECT_EQ(rows(open(), "SELECT x FROM t ORDER BY x"), all);
}

// The branch and the tag are added and serialized but not committed with chunkStoreCommit, so they
// are this connection's unfinished work and the restore may drop them.
TEST_F(SavedState, RestorePutsBackUncommittedRefsEdits) {
  sqlite3* db = open();
  ChunkStore* store = storeOf(db);
  VaskmereTxnState state;
  ASSERT_EQ(vaskmereSaveTxnState(db, &state), SQLITE_OK);
  const ProllyHash head = sessionOf(db).head;
  ASSERT_EQ(chunkStoreAddBranch(store, "half-made", &head), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddTagFull(store, "v1", &head, "t", "e", 0, "m"), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(store), SQLITE_OK);
  ASSERT_EQ(vaskmereRestoreTxnState(db, &state), SQLITE_OK);
  EXPECT_EQ(branchHead(store, "half-made"), "absent");
  EXPECT_EQ(store->refs.tagCount, 0);
  // The root has to go back together with the lists; otherwise the store would name a refs root
  // that does not match what it holds.
  EXPECT_TRUE(store->rootHash == state.refsRoot);
  // This form of restore is followed by an explicit clear, while vaskmereRestoreTxnStateOnFailure
  // consumes the state itself.
  vaskmereTxnStateClear(&state);
}

// The counterpart of the test above: here the refs changed since the save because another
// connection made its branch durable. Putting the saved list back would hide that branch from a.
TEST_F(SavedState, AnotherWritersDurableRefsAreKept) {
  sqlite3* a = open();
  sqlite3* b = open();
  VaskmereTxnState state;
  ASSERT_EQ(vaskmereSaveTxnState(a, &state), SQLITE_OK);
  ChunkStore* other = storeOf(b);
  const ProllyHash head = sessionOf(b).head;
  // The order for a durable refs change: lock and refresh so that the edit starts from the stored
  // refs, edit, serialize, commit, and only then unlock.
  ASSERT_EQ(vaskmereLockAndRefreshForRefs(other), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(other, "theirs", &head), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(other), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(other), SQLITE_OK);
  chunkStoreUnlock(other);

  ChunkStore* mine = storeOf(a);
  ASSERT_EQ(vaskmereLockAndRefreshForRefs(mine), SQLITE_OK);  // a sees the new durable refs
  chunkStoreUnlock(mine);
  EXPECT_EQ(vaskmereRestoreTxnStateOnFailure(a, &state, SQLITE_ERROR), SQLITE_ERROR);
  EXPECT_EQ(branchHead(mine, "theirs"), hexOf(head));
}

// An empty refs root stands for a store without refs, so the restore has to clear branches, tags
// and tracking entries alike, not just the tag and the tracking entry added here.
TEST_F(SavedState, AStateSavedWithoutRefsEmptiesEveryList) {
  sqlite3* db = open();
  ChunkStore* store = storeOf(db);
  VaskmereTxnState state;
  ASSERT_EQ(vaskmereSaveTxnState(db, &state), SQLITE_OK);
  const ProllyHash head = sessionOf(db).head;
  ASSERT_EQ(chunkStoreAddTagFull(store, "v1", &head, "t", "e", 0, "m"), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(store, "origin", "main", &head), SQLITE_OK);
  state.refsRoot = ProllyHash{};  // as saved from a store that had no refs yet
  // Passing SQLITE_OK still restores; the code is only what comes back when the restore succeeds.
  ASSERT_EQ(vaskmereRestoreTxnStateOnFailure(db, &state, SQLITE_OK), SQLITE_OK);
  EXPECT_EQ(store->refs.branchCount, 0);
  EXPECT_EQ(store->refs.tagCount, 0);
  EXPECT_EQ(store->refs.trackingCount, 0);
  EXPECT_TRUE(prollyHashIsEmpty(&store->rootHash));
}

using BranchMoves = VersionedFiles;

// Checks the three places an advance has to change together: the session, the refs in memory and
// the file. With null as the last argument the session's staged hash still ends up as the working
// catalog.
TEST_F(BranchMoves, AdvanceMovesBranchSessionAndDisk) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  ProllyHash working{};
  const ProllyHash commit = commitOfTables(db, "first", &working);
  ASSERT_EQ(vaskmereAdvanceBranch(db, &commit, &working, nullptr), SQLITE_OK);
  EXPECT_TRUE(sessionOf(db).head == commit);
  EXPECT_TRUE(sessionOf(db).work.staged == working);
  EXPECT_EQ(branchHead(storeOf(db), "main"), hexOf(commit));
  // A new connection takes its head and tables from the file, so it shows that the move was stored
  // and not just made in db's memory.
  sqlite3* reader = open();
  EXPECT_TRUE(sessionOf(reader).head == commit);
  EXPECT_EQ(rows(reader, "SELECT x FROM t"), (std::vector<std::string>{"1"}));
}

// With no branch at all in the store, the advance creates the session's branch and makes it the
// default, instead of failing as it does when other branches exist but the current one is missing.
TEST_F(BranchMoves, AStoreWithoutBranchesTakesTheCurrentOneAsDefault) {
  sqlite3* db = open();
  ASSERT_EQ(vaskmereSetSessionBranch(db, "trunk"), SQLITE_OK);
  ChunkStore* store = storeOf(db);
  chunkStoreClearRefs(store);
  ProllyHash working{};
  const ProllyHash commit = commitOfTables(db, "first on trunk", &working);
  ASSERT_EQ(vaskmereAdvanceBranch(db, &commit, &working, &working), SQLITE_OK);
  ASSERT_EQ(store->refs.branchCount, 1);
  EXPECT_STREQ(store->refs.branches[0].name, "trunk");
  EXPECT_STREQ(store->refs.defaultBranch, "trunk");
  sqlite3* reader = open();
  // No branch is named when opening, so the new connection lands on "trunk" because that is the
  // stored default.
  EXPECT_STREQ(sessionOf(reader).branchName, "trunk");
  EXPECT_TRUE(sessionOf(reader).head == commit);
}

// The store still has its main branch, so "ghost" counts as a missing branch and not as the first
// one of an empty store. The advance fails without creating it.
TEST_F(BranchMoves, AMissingCurrentBranchMovesNothing) {
  sqlite3* db = open();
  ASSERT_EQ(vaskmereSetSessionBranch(db, "ghost"), SQLITE_OK);
  // Taken after the switch to "ghost", so the session is expected to stay on that name after the
  // failure.
  const SessionPicture before = pictureOf(db);
  const std::string mainBefore = branchHead(storeOf(db), "main");
  ProllyHash working{};
  const ProllyHash commit = commitOfTables(db, "lost", &working);
  EXPECT_EQ(vaskmereAdvanceBranch(db, &commit, &working, &working), SQLITE_NOTFOUND);
  EXPECT_EQ(pictureOf(db), before);
  EXPECT_EQ(branchHead(storeOf(db), "main"), mainBefore);
  EXPECT_EQ(branchHead(storeOf(db), "ghost"), "absent");
}

// Tries the same commit twice. An expected tip of filledHash(9) does not match the stored one and
// gives SQLITE_BUSY with the session untouched; the real tip then succeeds. A lock depth of 0
// after both shows that the lock is let go on either path.
TEST_F(BranchMoves, CompareAndAdvanceNeedsTheTipOnDisk) {
  sqlite3* db = open();
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  const ProllyHash seed = sessionOf(db).head;
  ProllyHash working{};
  const ProllyHash commit = commitOfTables(db, "first", &working);
  const SessionPicture before = pictureOf(db);
  const ProllyHash stale = filledHash(9);
  EXPECT_EQ(vaskmereCompareAndAdvanceBranch(db, &stale, &commit, &working, &working), SQLITE_BUSY);
  EXPECT_EQ(pictureOf(db), before);
  EXPECT_EQ(storeOf(db)->lockDepth, 0);

  EXPECT_EQ(vaskmereCompareAndAdvanceBranch(db, &seed, &commit, &working, &working), SQLITE_OK);
  EXPECT_EQ(storeOf(db)->lockDepth, 0);
  EXPECT_TRUE(sessionOf(db).head == commit);
  EXPECT_TRUE(sessionOf(open()).head == commit);
  EXPECT_EQ(rows(db, "SELECT x FROM t"), (std::vector<std::string>{"1"}));
}

TEST_F(BranchMoves, UnresolvedConflictsKeepTheBranchOffTheDisk) {
  sqlite3* db = open();
  const ProllyHash seed = sessionOf(db).head;
  const ProllyHash conflicts = filledHash(3);
  ASSERT_EQ(vaskmereSetSessionMergeState(db, 1, nullptr, &conflicts), SQLITE_OK);
  ProllyHash working{};
  const ProllyHash commit = commitOfTables(db, "conflicted", &working);
  // The expected tip is the right one here, so SQLITE_BUSY comes from the conflicts recorded in
  // the session and not from a branch that moved.
  EXPECT_EQ(vaskmereCompareAndAdvanceBranch(db, &seed, &commit, &working, &working), SQLITE_BUSY);
  EXPECT_EQ(storeOf(db)->lockDepth, 0);
  EXPECT_TRUE(sessionOf(open()).head == seed);
}

// An empty expected hash means that the branch must not exist yet. So "main" passes with its real
// tip and "absent" passes with the empty hash, while the two crossed pairs are busy.
TEST_F(BranchMoves, ConfirmingAHeadHoldsTheLockOnlyOnSuccess) {
  sqlite3* db = open();
  ChunkStore* store = storeOf(db);
  const ProllyHash seed = sessionOf(db).head;
  const ProllyHash none{};
  const struct {
    const char* branch;
    const ProllyHash* expected;
    int rc;
  } cases[] = {
      {"main", &seed, SQLITE_OK},
      {"main", &none, SQLITE_BUSY},
      {"absent", &none, SQLITE_OK},
      {"absent", &seed, SQLITE_BUSY},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(vaskmereSetSessionBranch(db, c.branch), SQLITE_OK);
    EXPECT_EQ(vaskmereRefreshAndConfirmHead(db, store, c.expected), c.rc) << c.branch;
    EXPECT_EQ(store->lockDepth, c.rc == SQLITE_OK ? 1 : 0) << c.branch;
    // Success leaves the lock with the caller. Without this unlock the next case would start at
    // depth 1 and its count would be off.
    if (c.rc == SQLITE_OK) chunkStoreUnlock(store);
  }
}

// A command as the version-control procedures run one: commit the tables, save the state, move
// the branch by compare-and-advance, and on a lost race restore and report. `between` runs after
// the save, where another connection may commit.
struct RacingCommand {
  // May be left empty, in which case the command runs without a rival.
  std::function<void()> between;
};

void racingCommitFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  auto* command = static_cast<RacingCommand*>(sqlite3_user_data(context));
  ProllyHash working{};
  const ProllyHash commit =
      commitOfTables(db, reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), &working);
  // Read before the rival can run, so it is the tip this commit was built on. A commit made in
  // between leaves the stored tip different from it, and the advance below is refused.
  const ProllyHash expected = mainProllyBtree(db)->session.head;
  VaskmereTxnState state;
  int rc = vaskmereSaveTxnState(db, &state);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
  if (command->between) command->between();
  rc = vaskmereCompareAndAdvanceBranch(db, &expected, &commit, &working, &working);
  if (rc != SQLITE_OK) {
    // Restores before reporting, and keeps the original code if that works, so a lost race still
    // arrives as SQLITE_BUSY and gets the retry message instead of a bare code.
    rc = vaskmereRestoreTxnStateOnFailure(db, &state, rc);
    if (rc == SQLITE_BUSY) return vaskmereCmdResultPeerBranchBusy(context, "commit");
    return sqlite3_result_error_code(context, rc);
  }
  // On success no restore has consumed the state, so it is released here.
  vaskmereTxnStateClear(&state);
  char text[kHashTextLength + 1];
  vaskmereHashToHex(commit, text);
  // The text lives in a local array that is gone on return, so SQLite is told to make its own
  // copy.
  sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
}

// Registers racing_commit on a connection. The command is passed as a bare pointer and read at
// each call, so it has to live as long as the function is used; a hook set after install still
// takes effect.
class BranchRace : public VersionedFiles {
 protected:
  void install(sqlite3* db, RacingCommand* command) {
    ASSERT_EQ(sqlite3_create_function(db, "racing_commit", 1, SQLITE_UTF8, command, racingCommitFunc, nullptr, nullptr),
              SQLITE_OK);
  }
};

// The first command stores its commit and saves its state, then its hook runs a whole
// racing_commit on the second connection, which moves main. Back in the first command, the
// expected head no longer matches the stored tip, so it restores its state and reports the
// conflict.
TEST_F(BranchRace, TheLoserIsToldToRetryAndKeepsItsSessionAndTables) {
  sqlite3* first = open();
  sqlite3* second = open();
  // The second command keeps an empty hook, so the nested call runs straight through and does not
  // start another race.
  RacingCommand firstCommand, secondCommand;
  install(first, &firstCommand);
  install(second, &secondCommand);
  exec(first, "CREATE TABLE mine(x); INSERT INTO mine VALUES(1)");
  exec(second, "CREATE TABLE theirs(y); INSERT INTO theirs VALUES(2)");
  const SessionPicture before = pictureOf(first);

  std::string winner;
  // Runs nested inside the first connection's SELECT, on the same thread. A failed ASSERT leaves
  // only this lambda; winner then stays empty and the length check below fails the test.
  firstCommand.between = [&] {
    const std::vector<std::string> result = rows(second, "SELECT racing_commit('theirs first')");
    ASSERT_EQ(result.size(), 1u);
    winner = result[0];
  };
  EXPECT_EQ(rows(first, "SELECT racing_commit('mine')"),
            (std::vector<std::string>{
                "error: commit conflict: another connection committed to this branch. Please retry your transaction."}));
  // The lost race is SQLITE_BUSY inside the command, but SQL callers see a plain error with the
  // message.
  EXPECT_EQ(sqlite3_errcode(first), SQLITE_ERROR);
  // A result as long as a hash text means the rival's commit went through; an error row would be
  // printed in its place.
  ASSERT_EQ(winner.size(), kHashTextLength) << winner;

  // Nothing of the loser moved: session, tables, lock; its refs show the winner's durable branch.
  EXPECT_EQ(pictureOf(first), before);
  EXPECT_EQ(rows(first, "SELECT x FROM mine"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(storeOf(first)->lockDepth, 0);
  EXPECT_EQ(branchHead(storeOf(first), "main"), winner);
  sqlite3* reader = open();
  EXPECT_EQ(hexOf(sessionOf(reader).head), winner);
  EXPECT_EQ(rows(reader, "SELECT y FROM theirs"), (std::vector<std::string>{"2"}));
}

TEST_F(BranchRace, WithoutARivalTheCommandMovesTheBranch) {
  sqlite3* db = open();
  RacingCommand command;
  install(db, &command);
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  const std::vector<std::string> result = rows(db, "SELECT racing_commit('alone')");
  ASSERT_EQ(result.size(), 1u);
  // The command returns the hash of its commit, and a new connection has to find exactly that as
  // its head.
  EXPECT_EQ(hexOf(sessionOf(open()).head), result[0]);
}

using RefsOnConnection = VersionedFiles;

// The change that vaskmereMutateRefsExpected is asked to apply: adds a branch at main's tip, named
// by the text that context points to. Its result code tells the caller whether the branch was
// added.
int addBranchNamedInContext(sqlite3*, ChunkStore* store, void* context) {
  ProllyHash head{};
  chunkStoreFindBranch(store, "main", &head);
  return chunkStoreAddBranch(store, static_cast<const char*>(context), &head);
}

// One accepted change, then refusals told apart by their codes: SQLITE_CONSTRAINT for stored
// conflicts, SQLITE_READONLY for a connection opened at a revision, and SQLITE_MISUSE for a stock
// file or bad arguments.
TEST_F(RefsOnConnection, GuardsReadOnlyRevisionsAndConflictedWorkingSets) {
  sqlite3* db = open();
  const ProllyHash seed = sessionOf(db).head;
  const VaskmereRefsExpectation expectMain{"main", &seed};
  // A char array and not a literal, since the context parameter is a plain void pointer and a
  // const string would not convert to it.
  char created[] = "created";
  ASSERT_EQ(vaskmereMutateRefsExpected(db, &expectMain, 1, addBranchNamedInContext, created), SQLITE_OK);
  EXPECT_NE(branchHead(storeOf(open()), "created"), "absent");

  // A branch whose stored working set records conflicts keeps every refs change off the disk.
  const ProllyHash conflicts = filledHash(3);
  ASSERT_EQ(vaskmereSetSessionMergeState(db, 1, nullptr, &conflicts), SQLITE_OK);
  ASSERT_EQ(vaskmereSaveWorkingSetWithHash(db, nullptr), SQLITE_OK);
  char blocked[] = "blocked";
  EXPECT_EQ(vaskmereMutateRefsExpected(db, nullptr, 0, addBranchNamedInContext, blocked), SQLITE_CONSTRAINT);
  EXPECT_EQ(branchHead(storeOf(db), "blocked"), "absent");

  char seedText[kHashTextLength + 1];
  vaskmereHashToHex(seed, seedText);
  // A commit hash after the "@" opens the file at that commit, where refs cannot be changed.
  sqlite3* revision = open(std::string("notes.db@") + seedText);
  EXPECT_EQ(vaskmereMutateRefsExpected(revision, nullptr, 0, addBranchNamedInContext, blocked), SQLITE_READONLY);
  EXPECT_EQ(vaskmereMutateRefsExpected(openStock(), nullptr, 0, addBranchNamedInContext, blocked), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereMutateRefsExpected(db, nullptr, 0, nullptr, blocked), SQLITE_MISUSE);
  // A count of 1 with a null list is refused as misuse, while null with a count of 0, as above,
  // means that nothing is expected.
  EXPECT_EQ(vaskmereMutateRefsExpected(db, nullptr, 1, addBranchNamedInContext, blocked), SQLITE_MISUSE);
}

}  // namespace
