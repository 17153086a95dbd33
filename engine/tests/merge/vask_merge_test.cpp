// vask_merge end to end on a real file: fast-forwards, clean merges with their indexes (also into a
// branch still at its first commit), cell merges, conflicts in every kind of transaction, schema
// merges replayed with ALTER TABLE, and constraint violations.
#include <gtest/gtest.h>

#include "merge_end_to_end.h"

namespace {

constexpr const char* kAutocommitConflictPrefix =
    "cannot merge: conflicts detected, autocommit transaction rolled back.";

// Tells a commit hash, 40 lowercase hex digits, from the other results of vask_merge, such as "0"
// or "Already up to date". An empty text fails on its length.
bool isHash(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The tests rely on the fixture's table t with the rows (1, 'a1', 'b1') and (2, 'a2', 'b2'), its
// index t_b on column b, and a feature branch that starts level with main.
class VaskMerge : public MergeEndToEnd {};

TEST_F(VaskMerge, FastForwardMovesTheBranchToTheirs) {
  onFeature("INSERT INTO t VALUES(3, 'a3', 'b3')");
  const std::string feature = headOf("feature");
  EXPECT_EQ(value("SELECT vask_merge('feature')"), feature);
  EXPECT_EQ(headOf(), feature);
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3");
  // Three ways of having nothing to merge: a branch at the same commit, the current branch itself,
  // and an ancestor of the head.
  EXPECT_EQ(value("SELECT vask_merge('feature')"), "Already up to date");
  EXPECT_EQ(value("SELECT vask_merge('main')"), "Already up to date");
  EXPECT_EQ(value("SELECT vask_merge('HEAD~1')"), "Already up to date");
}

// A fast-forward creates no commit that could be held back, so the option changes nothing and the
// branch still moves.
TEST_F(VaskMerge, NoCommitStillFastForwards) {
  onFeature("INSERT INTO t VALUES(3, 'a3', 'b3')");
  EXPECT_EQ(value("SELECT vask_merge('--no-commit', 'feature')"), headOf("feature"));
  EXPECT_EQ(headOf(), headOf("feature"));
}

// Main has not moved since the branch point, so a fast-forward would be possible. The option
// forces a commit with ours as first parent and theirs as second, under the default message.
TEST_F(VaskMerge, NoFastForwardCreatesAMergeCommit) {
  const std::string base = headOf();
  onFeature("INSERT INTO t VALUES(3, 'a3', 'b3')");
  const std::string merge = value("SELECT vask_merge('--no-ff', 'feature')");
  ASSERT_TRUE(isHash(merge)) << merge;
  EXPECT_EQ(headOf(), merge);
  EXPECT_EQ(parentsOf(merge), (Rows{base, headOf("feature")}));
  EXPECT_EQ(messageOf(merge), "Merge branch 'feature' into main");
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3");
}

// The result is theirs' hash although the branch stays at base. Theirs' row appears in the working
// tables and t is listed as staged, with no merge in progress, and the row must still be there
// after reopening.
TEST_F(VaskMerge, SquashOfAFastForwardStagesTheirsWithoutMoving) {
  const std::string base = headOf();
  onFeature("INSERT INTO t VALUES(3, 'a3', 'b3')");
  EXPECT_EQ(value("SELECT vask_merge('--squash', 'feature')"), headOf("feature"));
  EXPECT_EQ(headOf(), base);
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3");
  EXPECT_EQ(rows("SELECT table_name, staged FROM vask_status"), (Rows{"t|1"}));
  EXPECT_EQ(value("SELECT is_merging FROM vask_merge_status"), "0");
  reopen();
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3");
}

// The branch's stored working tables hold work a transaction has undone since (a table created
// outside it and dropped inside it): the merge inside the transaction is no race with another
// writer, whose commits the transaction's writer lock keeps out. Before, it failed with the
// peer-busy text. The parameter: main has a commit of its own (a merge commit), or not (a
// fast-forward).
class VaskMergeAfterUndoneWork : public MergeEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(VaskMergeAfterUndoneWork, InsideTheTransactionMerges) {
  onFeature("INSERT INTO t VALUES(3, 'a3', 'b3')");
  if (GetParam()) onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  // The order matters: scratch is created in autocommit, so it is stored, and dropped after BEGIN,
  // so the session's tables differ from the stored ones when the merge starts.
  db->exec("CREATE TABLE scratch(x); BEGIN; DROP TABLE scratch;");
  EXPECT_TRUE(isHash(value("SELECT vask_merge('feature')")));
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3");
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name = 'scratch'"), Rows{});
}

// Bool() runs the test with false, where feature is fast-forwarded to, and with true, where main's
// own commit makes a merge commit necessary. Both return a hash.
INSTANTIATE_TEST_SUITE_P(MainAhead, VaskMergeAfterUndoneWork, ::testing::Bool());

TEST_F(VaskMerge, DisjointRowsMergeWithTheirIndexEntries) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'z')");
  const std::string ours = headOf();
  const std::string merge = value("SELECT vask_merge('feature')");
  ASSERT_TRUE(isHash(merge)) << merge;
  EXPECT_EQ(parentsOf(merge), (Rows{ours, headOf("feature")}));
  // INDEXED BY sends the lookup through t_b. If the merge brought in theirs' row without its index
  // entry, the query would find nothing even though the table holds row 3.
  EXPECT_EQ(value("SELECT id FROM t INDEXED BY t_b WHERE b = 'z'"), "3");
  EXPECT_EQ(rows("SELECT * FROM t ORDER BY id"), (Rows{"1|A1|b1", "2|a2|b2", "3|a3|z"}));
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
  reopen();
  EXPECT_EQ(headOf(), merge);
  EXPECT_EQ(value("SELECT id FROM t INDEXED BY t_b WHERE b = 'z'"), "3");
}

// Both sides change row 1, but in different columns, so the merged row is one that neither side
// had: 'A1' from main and 'B1' from feature. The index therefore needs the new entry for 'B1', and
// the old one for 'b1' must be gone, which the two lookups through t_b check.
TEST_F(VaskMerge, CellMergeKeepsBothColumnsAndTheIndexFollows) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("UPDATE t SET b = 'B1' WHERE id = 1");
  ASSERT_TRUE(isHash(value("SELECT vask_merge('feature')")));
  EXPECT_EQ(value("SELECT a || ',' || b FROM t WHERE id = 1"), "A1,B1");
  EXPECT_EQ(value("SELECT group_concat(id) FROM t INDEXED BY t_b WHERE b = 'B1'"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM t INDEXED BY t_b WHERE b = 'b1'"), "0");
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
}

TEST_F(VaskMerge, MessageOptionNamesTheMergeCommit) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'z')");
  const std::string merge = value("SELECT vask_merge('-m', 'joined', 'feature')");
  EXPECT_EQ(messageOf(merge), "joined");
}

// A merge commit is still made, but ours is its single parent, so the history does not link it to
// feature.
TEST_F(VaskMerge, SquashOfADivergedMergeCommitsWithOneParent) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'z')");
  const std::string ours = headOf();
  const std::string merge = value("SELECT vask_merge('--squash', 'feature')");
  ASSERT_TRUE(isHash(merge)) << merge;
  EXPECT_EQ(parentsOf(merge), (Rows{ours}));
}

// The "0" stands in place of a hash, because no commit was made. The head stays put while the
// working tables already hold the merged rows. The merge state remembers feature, which is how the
// later vask_commit comes to have two parents.
TEST_F(VaskMerge, NoCommitLeavesTheMergeInProgress) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'z')");
  const std::string ours = headOf();
  EXPECT_EQ(value("SELECT vask_merge('--no-commit', 'feature')"), "0");
  EXPECT_EQ(headOf(), ours);
  EXPECT_EQ(value("SELECT is_merging || '|' || source FROM vask_merge_status"), "1|feature");
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3");
  const std::string commit = value("SELECT vask_commit('-m', 'by hand')");
  EXPECT_EQ(parentsOf(commit), (Rows{ours, headOf("feature")}));
}

// The merged rows are in the working tables, as with --no-commit alone, but no merge is in
// progress, so there is no second parent for a later commit to pick up.
TEST_F(VaskMerge, SquashWithNoCommitSetsNoMergeState) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'z')");
  EXPECT_EQ(value("SELECT vask_merge('--squash', '--no-commit', 'feature')"), "0");
  EXPECT_EQ(value("SELECT is_merging FROM vask_merge_status"), "0");
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3");
}

// main is still at the first commit, which holds no tables, while feature added one: its stored
// working tables are the empty ones a branch without tables shows.
class MergeIntoTheFirstCommit : public MergeEndToEnd {
 protected:
  // Replaces the fixture's own set-up without calling it, so its table t and rows do not exist
  // here. Feature is created from the first commit, and -A stages the new table before the commit;
  // back on main there are no tables at all.
  void SetUp() override {
    db = std::make_unique<SqlDb>(path);
    db->exec(
        "SELECT vask_checkout('-b', 'feature'); CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
        "INSERT INTO t VALUES(1, 'a'); SELECT vask_commit('-A', '-m', 'first'); SELECT vask_checkout('main');");
    first = headOf();
  }
  std::string first;
};

TEST_F(MergeIntoTheFirstCommit, FastForwards) {
  const std::string feature = headOf("feature");
  EXPECT_EQ(value("SELECT vask_merge('feature')"), feature);
  reopen();
  EXPECT_EQ(headOf(), feature);
  EXPECT_EQ(rows("SELECT * FROM t"), (Rows{"1|a"}));
  // An empty status after reopening shows that the stored working tables moved together with the
  // branch. Had they stayed empty, t would be listed as a change.
  EXPECT_EQ(rows("SELECT * FROM vask_status"), Rows{});
}

TEST_F(MergeIntoTheFirstCommit, NoFastForwardCreatesAMergeCommit) {
  const std::string merge = value("SELECT vask_merge('--no-ff', 'feature')");
  ASSERT_TRUE(isHash(merge)) << merge;
  reopen();
  EXPECT_EQ(headOf(), merge);
  EXPECT_EQ(parentsOf(merge), (Rows{first, headOf("feature")}));
  EXPECT_EQ(rows("SELECT * FROM t"), (Rows{"1|a"}));
  EXPECT_EQ(rows("SELECT * FROM vask_status"), Rows{});
}

// Main stays at the commit without tables, so the whole of t counts as a staged change, and it
// must still be staged after reopening.
TEST_F(MergeIntoTheFirstCommit, SquashStagesTheirsWithoutMoving) {
  EXPECT_EQ(value("SELECT vask_merge('--squash', 'feature')"), headOf("feature"));
  reopen();
  EXPECT_EQ(headOf(), first);
  EXPECT_EQ(rows("SELECT * FROM t"), (Rows{"1|a"}));
  EXPECT_EQ(rows("SELECT table_name, staged FROM vask_status"), (Rows{"t|1"}));
}

}  // namespace

namespace {

// Enough changed rows that the merge's new chunks outgrow what the store keeps in memory before
// its commit: the branch must still move.
TEST(VaskMergeLarge, ManyChangedRowsOnBothSidesCommit) {
  TempFolder folder;
  SqlDb db(folder.file("large.db"));
  // Of the ids from 1 to 100000, main updates those ending in 0 and feature those ending in 6:
  // 10000 rows each and none in common, so there is no conflict. Unchanged values start with 'a',
  // so the LIKE counts below pick out exactly the updated rows.
  db.exec(
      "PRAGMA synchronous = OFF; CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT);"
      "BEGIN; WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 100000) INSERT INTO t "
      "SELECT i, 'a' || i, i % 1000, 'C' || (i % 5000) FROM s; COMMIT;"
      "SELECT vask_commit('-Am', 'base'); SELECT vask_branch('feature');"
      "UPDATE t SET a = 'ours' || id WHERE id % 10 = 0; SELECT vask_commit('-am', 'ours');"
      "SELECT vask_checkout('feature'); UPDATE t SET a = 'theirs' || id WHERE id % 10 = 6;"
      "SELECT vask_commit('-am', 'theirs'); SELECT vask_checkout('main');");
  const std::string merge = db.value("SELECT vask_merge('feature')");
  ASSERT_TRUE(isHash(merge)) << merge;
  EXPECT_EQ(db.value("SELECT count(*) FROM t WHERE a LIKE 'ours%'"), "10000");
  EXPECT_EQ(db.value("SELECT count(*) FROM t WHERE a LIKE 'theirs%'"), "10000");
  // Compares the branch's recorded hash with the one the merge returned, since a returned hash
  // alone does not prove that the branch moved.
  EXPECT_EQ(db.value("SELECT hash FROM vask_branches WHERE name = 'main'"), merge);
}

}  // namespace

namespace {

// The stat text holds the number of rows in the index and then the average number of rows for one
// value of b: "2 1" for b1 and b2, "3 1" once z is added. Neither branch runs ANALYZE after its
// change, so the new figure has to come from the merge. Feature is moved to main first so that
// both branches have the statistics table.
TEST_F(VaskMerge, StatisticsAreRefreshedWhenTheDatabaseKeepsThem) {
  onMain("ANALYZE", "statistics");
  ASSERT_EQ(error("SELECT vask_branch('-f', 'feature', 'main')"), "");
  EXPECT_EQ(value("SELECT stat FROM sqlite_stat1 WHERE idx = 't_b'"), "2 1");
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'z')");
  ASSERT_TRUE(isHash(value("SELECT vask_merge('feature')")));
  EXPECT_EQ(value("SELECT stat FROM sqlite_stat1 WHERE idx = 't_b'"), "3 1");
}

}  // namespace
