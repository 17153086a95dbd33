// vask_reset and vask_clean through SQL: unstaging all or named tables, soft and hard resets (a
// hard reset keeps tables that were never committed), the refusals with their exact texts, resets
// to remote-tracking branches, the state a failed reset leaves, and which tables vask_clean drops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/session_revision.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

constexpr const char* kThreeCommits =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO t VALUES(1, 'one'); SELECT vask_commit('-Am', 'c1');"
    "INSERT INTO t VALUES(2, 'two'); SELECT vask_commit('-Am', 'c2');"
    "INSERT INTO t VALUES(3, 'three'); SELECT vask_commit('-Am', 'c3');";

constexpr const char* kMergeText =
    "cannot merge: conflicts detected, transaction rolled back. Resolve conflicts via vask_conflicts and "
    "vask_schema_conflicts with vask_conflicts_resolve(), then commit with vask_commit(). Conflicts are never "
    "committed as conflicts";

class ResetTest : public ::testing::Test {
 protected:
  std::string head() { return db.value("SELECT vask_hashof('HEAD')"); }
  std::string staged() { return db.value("SELECT vask_hashof_catalog('STAGED')"); }
  Rows ids(const std::string& table = "t") { return db.rows("SELECT id FROM " + table + " ORDER BY id"); }
  Rows stagedTables() { return db.rows("SELECT table_name FROM vask_status WHERE staged = 1 ORDER BY table_name"); }

  TempFolder folder;
  SqlDb db{folder.file("reset.db")};
};

TEST_F(ResetTest, RefusalsGiveTheirExactTexts) {
  db.exec(kThreeCommits);
  const std::string before = head();
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"vask_reset('--hard', '--soft')", "error: --hard and --soft are mutually exclusive options."},
      {"vask_reset('--hard', 'HEAD', 't')",
       "error: table paths cannot be combined with --hard / --soft or a target ref"},
      {"vask_reset('HEAD~1', 't')", "error: table paths cannot be combined with --hard / --soft or a target ref"},
      {"vask_reset('nosuch')", "error: table not found"},
      {"vask_reset('--hard', 'nosuch')", "error: commit not found"},
      {"vask_reset('--soft', 'HEAD~9')", "error: commit not found"},
      {"vask_reset('--sideways')", "error: unknown option `--sideways`"},
      {"vask_reset('--soft')", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.value(std::string("SELECT ") + c.call), c.expected) << c.call;
    EXPECT_EQ(head(), before) << c.call;
  }
  SqlDb stock(folder.file("stock.db"), SqlDb::Kind::kStock);
  EXPECT_EQ(stock.value("SELECT vask_reset()"),
            "error: vask version-control features are not available on stock SQLite databases");
  EXPECT_EQ(stock.value("SELECT vask_clean()"),
            "error: vask version-control features are not available on stock SQLite databases");
}

TEST_F(ResetTest, UnstagingKeepsTheWorkingTables) {
  db.exec(
      "CREATE TABLE a(id INTEGER PRIMARY KEY); CREATE TABLE b(id INTEGER PRIMARY KEY);"
      "SELECT vask_commit('-Am', 'c1');"
      "INSERT INTO a VALUES(1); INSERT INTO b VALUES(1); CREATE TABLE fresh(x);"
      "SELECT vask_add('a', 'b', 'fresh');");
  ASSERT_EQ(stagedTables(), (Rows{"a", "b", "fresh"}));
  EXPECT_EQ(db.value("SELECT vask_reset('A')"), "0");  // a table name in any letter case
  EXPECT_EQ(stagedTables(), (Rows{"b", "fresh"}));
  EXPECT_EQ(db.value("SELECT vask_reset('fresh')"), "0");
  EXPECT_EQ(stagedTables(), (Rows{"b"}));
  EXPECT_EQ(db.value("SELECT vask_reset()"), "0");
  EXPECT_EQ(stagedTables(), Rows{});
  EXPECT_EQ(ids("a"), Rows{"1"});
  EXPECT_EQ(ids("b"), Rows{"1"});
  EXPECT_EQ(db.value("SELECT count(*) FROM fresh"), "0");
}

// With nothing staged the head's catalog is what unstaging starts from: the other tables stay
// as committed instead of leaving the staged catalog.
TEST_F(ResetTest, UnstagingANameWithNothingStagedKeepsTheOtherTables) {
  db.exec(
      "CREATE TABLE a(id INTEGER PRIMARY KEY); CREATE TABLE b(id INTEGER PRIMARY KEY); INSERT INTO b VALUES(7);"
      "SELECT vask_commit('-Am', 'c1');");
  const std::string committed = db.value("SELECT vask_hashof_db('HEAD')");
  EXPECT_EQ(db.value("SELECT vask_reset('a')"), "0");
  EXPECT_EQ(db.value("SELECT vask_hashof_db('STAGED')"), committed);
  EXPECT_EQ(stagedTables(), Rows{});
}

TEST_F(ResetTest, SoftMovesOnlyTheBranch) {
  db.exec(kThreeCommits);
  db.exec("INSERT INTO t VALUES(4, 'four'); SELECT vask_add('t');");
  const std::string stagedBefore = staged();
  const Rows log = db.rows("SELECT commit_hash FROM vask_log");
  EXPECT_EQ(db.value("SELECT vask_reset('--soft', 'HEAD~1')"), "0");
  EXPECT_EQ(head(), log[1]);
  EXPECT_EQ(db.value("SELECT hash FROM vask_branches WHERE name = 'main'"), log[1]);
  EXPECT_EQ(staged(), stagedBefore);
  EXPECT_EQ(ids(), (Rows{"1", "2", "3", "4"}));
}

TEST_F(ResetTest, MixedResetToACommitUnstagesAndKeepsTheTables) {
  db.exec(kThreeCommits);
  const Rows log = db.rows("SELECT commit_hash FROM vask_log");
  EXPECT_EQ(db.value("SELECT vask_reset('" + log[2] + "')"), "0");
  EXPECT_EQ(head(), log[2]);
  EXPECT_EQ(staged(), db.value("SELECT vask_hashof_catalog('HEAD')"));
  EXPECT_EQ(ids(), (Rows{"1", "2", "3"}));
}

// A hard reset replaces the tables with the target's and keeps a table that was never committed,
// with its index and rows; a table dropped since the target comes back.
TEST_F(ResetTest, HardResetKeepsNeverCommittedTables) {
  db.exec(kThreeCommits);
  db.exec(
      "CREATE TABLE n(k TEXT, w INT); CREATE INDEX n_w ON n(w); INSERT INTO n VALUES('x', 1), ('y', 2);"
      "INSERT INTO t VALUES(9, 'nine');");
  EXPECT_EQ(db.value("SELECT vask_reset('--hard', 'HEAD~2')"), "0");
  EXPECT_EQ(ids(), Rows{"1"});
  EXPECT_EQ(db.rows("SELECT k FROM n WHERE w = 2"), Rows{"y"});
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index'"), Rows{"n_w"});
  EXPECT_EQ(db.value("SELECT message FROM vask_log LIMIT 1"), "c1");
  EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(stagedTables(), Rows{});
  const Rows status = db.rows("SELECT table_name, status FROM vask_status");
  EXPECT_EQ(status, Rows{"n|new table"});
}

TEST_F(ResetTest, HardResetWithoutACommitHasNothingToResetTo) {
  db.exec("CREATE TABLE t(a)");
  EXPECT_EQ(db.value("SELECT vask_reset('--hard')"), "error: no commit to reset to");
  EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 't'"), "1");
}

// The reset to the seed commit fails after the branch moved in the loaded refs: the refs are put
// back, so a later refs transaction does not make the move durable.
TEST_F(ResetTest, AFailedHardResetLeavesTheBranchWhereItWas) {
  db.exec(kThreeCommits);
  const Rows log = db.rows("SELECT commit_hash FROM vask_log");
  const std::string seed = log.back();
  EXPECT_EQ(db.value("SELECT vask_reset('--hard', '" + seed + "')"), "error: no commit to reset to");
  EXPECT_EQ(head(), log[0]);
  EXPECT_EQ(db.value("SELECT vask_tag('x')"), "0");
  SqlDb other(folder.file("reset.db"));
  EXPECT_EQ(other.value("SELECT vask_hashof('main')"), log[0]);
  EXPECT_EQ(other.value("SELECT tag_hash FROM vask_tags"), log[0]);
}

TEST_F(ResetTest, MergeInProgressAllowsOnlyAHardReset) {
  db.exec(kThreeCommits);
  const ProllyHash other = db.btree()->session.head;
  ASSERT_EQ(vaskmereSetSessionMergeState(db.get(), 1, &other, nullptr), SQLITE_OK);
  EXPECT_EQ(db.value("SELECT vask_reset()"), std::string("error: ") + kMergeText);
  EXPECT_EQ(db.value("SELECT vask_reset('--soft', 'HEAD~1')"), std::string("error: ") + kMergeText);
  EXPECT_EQ(db.value("SELECT vask_reset('--hard')"), "0");
  EXPECT_EQ(db.btree()->session.work.mergeActive, 0);
}

TEST_F(ResetTest, HardResetToARemoteTrackingBranch) {
  db.exec(kThreeCommits);
  const Rows log = db.rows("SELECT commit_hash FROM vask_log");
  ProllyHash remote{};
  ASSERT_EQ(vaskmereResolveRef(db.get(), "HEAD~1", &remote), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(db.store(), "origin", "main", &remote), SQLITE_OK);
  EXPECT_EQ(db.rows("SELECT name, hash, latest_commit_message FROM vask_remote_branches"),
            Rows{"remotes/origin/main|" + log[1] + "|c2"});
  EXPECT_EQ(db.rows("SELECT name FROM vask_remote_branches WHERE name = 'remotes/origin/main'"),
            Rows{"remotes/origin/main"});
  EXPECT_EQ(db.rows("SELECT name FROM vask_remote_branches WHERE name = 'origin/main'"), Rows{});
  EXPECT_EQ(db.value("SELECT vask_reset('--hard', 'remotes/origin/main')"), "0");
  EXPECT_EQ(head(), log[1]);
  EXPECT_EQ(ids(), (Rows{"1", "2"}));
}

// A library that got its tables from a hard reset (as a copy set to a fetched commit does), with
// the reset's records damaged under a later commit: it opens at the state before the reset, which
// has no tables, and must read as damaged rather than as a library without tables.
TEST_F(ResetTest, DamageToWhatAHardResetWroteReadsAsDamage) {
  const std::string path = folder.file("copy.db");
  std::uintmax_t resetStart = 0;
  {
    SqlDb copy(path);
    copy.exec(
        "SELECT vask_checkout('-b', 'fetched'); CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
        "INSERT INTO t VALUES(1, 'one'); SELECT vask_commit('-Am', 'c1'); SELECT vask_checkout('main');");
    resetStart = std::filesystem::file_size(path);
    EXPECT_EQ(copy.value("SELECT vask_reset('--hard', 'fetched')"), "0");
    copy.exec("INSERT INTO t VALUES(2, 'two')");
  }
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(resetStart) + 8);  // inside the first record's header
    const std::string zeros(32, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  SqlDb damaged(path);
  EXPECT_EQ(damaged.rows("SELECT name FROM sqlite_master"), Rows{"error: database disk image is malformed"});
}

// A hard reset from a statement that reads a table would pull the tables from under it.
TEST_F(ResetTest, HardResetRefusesWhileTheStatementReadsTables) {
  db.exec(kThreeCommits);
  const std::string before = head();
  EXPECT_EQ(db.value("SELECT vask_reset('--hard', 'HEAD~1') FROM t"), "error: database table is locked");
  EXPECT_EQ(head(), before);
  EXPECT_EQ(ids(), (Rows{"1", "2", "3"}));
  SqlDb other(folder.file("reset.db"));
  EXPECT_EQ(other.value("SELECT vask_hashof('main')"), before);
}

// Inside a transaction with pending rows and a savepoint the hard reset is durable at once (the
// caller's transaction is committed and begun again); a rollback after it keeps the reset state,
// which the connection, another connection and a reopened file agree on.
TEST_F(ResetTest, HardResetInsideATransactionSurvivesRollback) {
  db.exec(kThreeCommits);
  const Rows log = db.rows("SELECT commit_hash FROM vask_log");
  SqlDb other(folder.file("reset.db"));
  db.exec("BEGIN; INSERT INTO t VALUES(9, 'pending'); SAVEPOINT inner; INSERT INTO t VALUES(10, 'inner');");
  EXPECT_EQ(db.value("SELECT vask_reset('--hard', 'HEAD~1')"), "0");
  db.exec("ROLLBACK");
  EXPECT_EQ(head(), log[1]);
  EXPECT_EQ(ids(), (Rows{"1", "2"}));
  EXPECT_EQ(other.value("SELECT vask_hashof('main')"), log[1]);
  EXPECT_EQ(other.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"}));
  SqlDb reopened(folder.file("reset.db"));
  EXPECT_EQ(reopened.value("SELECT vask_hashof('HEAD')"), log[1]);
  EXPECT_EQ(reopened.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"}));
}

// A failing reset in a transaction that one top-level SAVEPOINT opened commits that transaction as
// it stands; a successful one releases the savepoint.
TEST_F(ResetTest, TopLevelSavepointTransactions) {
  db.exec(kThreeCommits);
  db.exec("SAVEPOINT outer_sp; INSERT INTO t VALUES(7, 'kept');");
  EXPECT_EQ(db.value("SELECT vask_reset('nosuch')"), "error: table not found");
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1);
  SqlDb other(folder.file("reset.db"));
  EXPECT_EQ(other.value("SELECT count(*) FROM t WHERE id = 7"), "1");
  db.exec("SAVEPOINT again; INSERT INTO t VALUES(8, 'also');");
  EXPECT_EQ(db.value("SELECT vask_reset()"), "0");
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1);
  EXPECT_EQ(other.value("SELECT count(*) FROM t WHERE id = 8"), "1");
}

class CleanTest : public ResetTest {};

TEST_F(CleanTest, DropsOnlyUntrackedUserTables) {
  db.exec(
      "CREATE TABLE kept(a); SELECT vask_commit('-Am', 'c1');"
      "CREATE TABLE staged_one(a); SELECT vask_add('staged_one');"
      "CREATE TABLE loose(a); CREATE TABLE \"Other Loose\"(a); CREATE TABLE VASK_mine(a);");
  EXPECT_EQ(db.value("SELECT vask_clean('--dry-run')"), "0");
  EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "5");
  EXPECT_EQ(db.value("SELECT vask_clean('kept')"), "0");
  EXPECT_EQ(db.value("SELECT vask_clean('OTHER LOOSE')"), "0");
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Rows{"VASK_mine", "kept", "loose", "staged_one"}));
  EXPECT_EQ(db.value("SELECT vask_clean()"), "0");
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Rows{"VASK_mine", "kept", "staged_one"}));
  SqlDb reopened(folder.file("reset.db"));
  EXPECT_EQ(reopened.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Rows{"VASK_mine", "kept", "staged_one"}));
}

TEST_F(CleanTest, RefusalsNameTheTable) {
  db.exec("CREATE TABLE kept(a); SELECT vask_commit('-Am', 'c1'); CREATE TABLE loose(a);");
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"vask_clean('nosuch')", "error: failed to clean; table not found: 'nosuch'"},
      {"vask_clean(NULL)", "error: failed to clean; table not found: ''"},
      {"vask_clean('loose', NULL)", "error: failed to clean; table not found: ''"},
      {"vask_clean('sqlite_master')", "error: failed to clean; table not found: 'sqlite_master'"},
      {"vask_clean('--force')", "error: unknown option `--force`"},
  };
  for (const auto& c : cases) EXPECT_EQ(db.value(std::string("SELECT ") + c.call), c.expected) << c.call;
  EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'loose'"), "1");
}

// Foreign keys between untracked tables do not stop the drops, and enforcement is back on after.
TEST_F(CleanTest, ForeignKeysComeBackOn) {
  db.exec(
      "PRAGMA foreign_keys = ON; CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(pid REFERENCES p(id));"
      "INSERT INTO p VALUES(1); INSERT INTO c VALUES(1);");
  EXPECT_EQ(db.value("SELECT vask_clean()"), "0");
  EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "0");
  EXPECT_EQ(db.value("PRAGMA foreign_keys"), "1");
}

}  // namespace
