// vask_checkout and vask_connect_branch through SQL: switching with uncommitted and staged work on
// both sides, creating branches with -b, every refusal with its exact text, the caller's
// transaction around a switch, and the switch seen from other connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/branch_switch.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

class Checkout : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one');"
        "SELECT vask_commit('-Am', 'c1'); SELECT vask_branch('feature');");
  }
  std::string call(const std::string& sql) { return db.value("SELECT " + sql); }
  Rows ids() { return db.rows("SELECT id FROM t ORDER BY id"); }

  TempFolder folder;
  SqlDb db{folder.file("checkout.db")};
};

TEST_F(Checkout, UncommittedWorkStaysWithItsBranch) {
  EXPECT_EQ(call("vask_checkout('feature')"), "0");
  EXPECT_EQ(call("active_branch()"), "feature");
  db.exec("INSERT INTO t VALUES(2, 'feature'); SELECT vask_commit('-am', 'f1');");
  EXPECT_EQ(call("vask_checkout('main')"), "0");
  EXPECT_EQ(ids(), (Rows{"1"}));
  EXPECT_EQ(db.value("SELECT count(*) FROM vask_log WHERE revision='main..feature'"), "1");
  db.exec("INSERT INTO t VALUES(3, 'main edit')");
  EXPECT_EQ(call("vask_checkout('feature')"), "0");
  EXPECT_EQ(ids(), (Rows{"1", "2"}));
  EXPECT_EQ(db.rows("SELECT name, dirty FROM vask_branches ORDER BY name"), (Rows{"feature|0", "main|1"}));
  EXPECT_EQ(call("vask_checkout('main')"), "0");
  EXPECT_EQ(ids(), (Rows{"1", "3"}));
  EXPECT_EQ(call("vask_checkout('main')"), "0");  // already there: nothing happens
  EXPECT_EQ(ids(), (Rows{"1", "3"}));
}

// A branch at the first commit has no tables. Before, the switch kept the tables of the branch left
// while the branch recorded none; the next catch-up and rollback mixed the two, and a later commit
// stored a schema row without its CREATE text ("orphan index") on that branch for good.
TEST_F(Checkout, ABranchAtTheFirstCommitShowsNoTables) {
  db.exec("SELECT vask_branch('empty', 'HEAD~1'); INSERT INTO t VALUES(2, 'main work');");
  EXPECT_EQ(call("vask_checkout('empty')"), "0");
  EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master"), "0");
  EXPECT_EQ(db.error("SELECT count(*) FROM t"), "no such table: t");
  EXPECT_EQ(db.rows("SELECT name, dirty FROM vask_branches ORDER BY name"), (Rows{"empty|0", "feature|0", "main|1"}));
  // The steps that used to turn the tables left behind into a damaged schema: a command's catch-up
  // with the branch, a rolled back write, then a write to the old table.
  EXPECT_EQ(db.error("SELECT vask_reset('--soft', 'HEAD~1')"), "commit not found");
  for (const char* step : {"BEGIN", "INSERT INTO t VALUES(3, 'x')", "ROLLBACK", "UPDATE t SET v = 'y'"}) {
    (void)db.error(step);
  }
  db.exec("BEGIN; CREATE TABLE u(x); INSERT INTO u VALUES(1); ROLLBACK; CREATE TABLE w(x); INSERT INTO w VALUES(7);");
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master"), (Rows{"w"}));
  {
    SqlDb other(folder.file("checkout.db"));
    EXPECT_EQ(other.value("SELECT vask_checkout('empty')"), "0");
    EXPECT_EQ(other.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(other.rows("SELECT name, sql FROM sqlite_master"), (Rows{"w|CREATE TABLE w(x)"}));
    EXPECT_EQ(other.rows("SELECT x FROM w"), (Rows{"7"}));
  }
  EXPECT_EQ(call("vask_checkout('main')"), "0");
  EXPECT_EQ(ids(), (Rows{"1", "2"}));
  EXPECT_EQ(db.error("SELECT count(*) FROM w"), "no such table: w");
}

TEST_F(Checkout, RefusalsWithTheirTexts) {
  db.exec("SELECT vask_tag('release')");
  const std::string head = db.value("SELECT vask_hashof('HEAD')");
  const std::string detached =
      "error: vask does not support a detached head state. To create a branch at this commit instead, run SELECT "
      "vask_checkout(<start_point>, '-b', <new_branch_name>)";
  const struct {
    std::string call;
    std::string expected;
  } cases[] = {
      {"vask_checkout()", "error: branch name required"},
      {"vask_checkout(NULL)", "error: branch name required"},
      {"vask_checkout('x', '-b')", "error: branch name required after -b"},
      {"vask_checkout('-b', '')", "error: branch name required after -b"},
      {"vask_checkout('-b', 'a', 'b', 'c')", "error: too many arguments"},
      {"vask_checkout('-b', 'HEAD')", "error: invalid branch name"},
      {"vask_checkout('-b', 'x', 'nosuch')", "error: start point not found"},
      {"vask_checkout('-b', 'main')", "error: branch already exists"},
      {"vask_checkout('-b', 'feature')", "error: branch already exists"},
      {"vask_checkout('release')", detached},
      {"vask_checkout('" + head + "')", detached},
      {"vask_checkout('HEAD~0')", detached},
      {"vask_checkout('nosuch')", "error: no such branch or table: nosuch"},
      {"vask_checkout('--wat')", "error: unknown option `--wat`"},
      {"vask_connect_branch(NULL)", "error: branch name required"},
      {"vask_connect_branch('')", "error: branch name required"},
      {"vask_connect_branch('nosuch')", "error: branch not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.call), c.expected) << c.call;
  EXPECT_EQ(call("active_branch()"), "main");
  EXPECT_EQ(db.rows("SELECT name FROM vask_branches ORDER BY name"), (Rows{"feature", "main"}));
}

TEST_F(Checkout, BranchesCreatedWithB) {
  db.exec("INSERT INTO t VALUES(2, 'two'); SELECT vask_commit('-am', 'c2');");
  const struct {
    const char* call;
    const char* branch;
    const char* at;
  } cases[] = {
      {"vask_checkout('-b', 'x')", "x", "main"},
      {"vask_checkout('-b', 'y', 'main~1')", "y", "main~1"},
      {"vask_checkout('main~1', '-b', 'z')", "z", "main~1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.call), "0") << c.call;
    EXPECT_EQ(call("active_branch()"), c.branch);
    EXPECT_EQ(db.value("SELECT vask_hashof('HEAD')"), db.value(std::string("SELECT vask_hashof('") + c.at + "')"));
    EXPECT_EQ(call("vask_checkout('main')"), "0");
  }
}

TEST_F(Checkout, StagedWorkStaysStagedWithItsBranch) {
  db.exec("INSERT INTO t VALUES(2, 'staged'); SELECT vask_add('t'); INSERT INTO t VALUES(3, 'unstaged');");
  const Rows status = db.rows("SELECT table_name, staged, status FROM vask_status ORDER BY staged");
  EXPECT_EQ(call("vask_checkout('-b', 'x')"), "0");
  EXPECT_EQ(ids(), (Rows{"1"}));  // x starts at main's head without main's work
  EXPECT_EQ(db.rows("SELECT * FROM vask_status"), Rows{});
  EXPECT_EQ(call("vask_checkout('main')"), "0");
  EXPECT_EQ(ids(), (Rows{"1", "2", "3"}));
  EXPECT_EQ(db.rows("SELECT table_name, staged, status FROM vask_status ORDER BY staged"), status);
}

TEST_F(Checkout, RollbackAfterASwitchKeepsTheSwitch) {
  db.exec("BEGIN; INSERT INTO t VALUES(2, 'in txn');");
  EXPECT_EQ(call("vask_checkout('feature')"), "0");
  db.exec("ROLLBACK");
  EXPECT_EQ(call("active_branch()"), "feature");
  EXPECT_EQ(ids(), (Rows{"1"}));
  EXPECT_EQ(call("vask_checkout('main')"), "0");
  EXPECT_EQ(ids(), (Rows{"1", "2"}));
}

// Inside a transaction the tables can be back at the head while the branch's stored working set
// still holds the work the transaction undid. The switch keeps what the connection shows: before, it
// took the stored work for the branch left (a refused switch also put it back in the transaction),
// and the undone rows returned.
TEST(CheckoutInsideTransaction, WorkUndoneInTheTransactionStaysUndone) {
  for (const char* target : {"nosuch", "feature"}) {
    TempFolder folder;
    SqlDb db(folder.file("undone.db"));
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one');"
        "SELECT vask_commit('-Am', 'c1'); SELECT vask_branch('feature');"
        "INSERT INTO t VALUES(2, 'uncommitted'); BEGIN; DELETE FROM t WHERE id = 2;");
    db.error(std::string("SELECT vask_checkout('") + target + "')");
    db.exec("COMMIT; SELECT vask_checkout('main');");
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), (Rows{"1"})) << target;
    SqlDb reopened(folder.file("undone.db"));
    EXPECT_EQ(reopened.rows("SELECT id FROM t ORDER BY id"), (Rows{"1"})) << target;
  }
}

// A switch made while savepoints are open, in a transaction that has written nothing: the savepoints
// are released and the transaction committed at once, and a statement that fails afterwards must
// roll back to the branch switched to. Before, it put the tables of the branch left back, and the
// branch switched to stored them as its own work, losing its uncommitted rows.
TEST(CheckoutInsideSavepoints, AFailingStatementAfterwardsKeepsTheBranchsWork) {
  const struct {
    const char* opening;
    const char* closing;  // after the switch, before the failing statement
    const char* ending;   // after it
  } cases[] = {
      {"SAVEPOINT s;", "", ""},
      {"BEGIN; SAVEPOINT s;", "COMMIT;", ""},
      {"BEGIN; SAVEPOINT s;", "", "ROLLBACK"},  // the switch commits the transaction and begins another
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.opening) + " switch " + c.closing + " " + c.ending;
    TempFolder folder;
    SqlDb db(folder.file("savepoints.db"));
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one');"
        "SELECT vask_commit('-Am', 'c1'); SELECT vask_checkout('-b', 'feature');"
        "INSERT INTO t VALUES(2, 'feature work'); SELECT vask_checkout('main');");
    db.exec(c.opening);
    EXPECT_EQ(db.value("SELECT vask_checkout('feature')"), "0") << label;
    db.exec(c.closing);
    EXPECT_EQ(db.error("INSERT INTO t VALUES(1, 'taken')"), "UNIQUE constraint failed: t.id") << label;
    db.exec(c.ending);
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"})) << label;
    SqlDb reopened(folder.file("savepoints.db"));
    EXPECT_EQ(reopened.value("SELECT vask_checkout('feature')"), "0") << label;
    EXPECT_EQ(reopened.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"})) << label;
  }
}

// The switch stores the branch's working set inside savepoints as outside them. Before, a transaction
// that had written nothing committed nothing when the switch released the savepoints, a transaction
// that read and then wrote reloaded the branch without its staged catalog, and its rollback after a
// reset went back to that.
TEST(CheckoutInsideSavepoints, TheBranchsWorkingSetIsStoredAsWithout) {
  const auto statusAfter = [](const char* opening) {
    TempFolder folder;
    SqlDb db(folder.file("stored.db"));
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); SELECT vask_commit('-Am', 'c1');"
        "SELECT vask_branch('feature');");
    db.exec(opening);
    EXPECT_EQ(db.value("SELECT vask_checkout('feature')"), "0") << opening;
    db.exec("BEGIN; SELECT count(*) FROM t; DELETE FROM t WHERE id = 0; SELECT vask_reset('HEAD~1'); ROLLBACK;");
    return db.rows("SELECT table_name, staged, status FROM vask_status ORDER BY staged");
  };
  EXPECT_EQ(statusAfter("SAVEPOINT s;"), statusAfter(""));
}

TEST_F(Checkout, ConnectBranchCarriesNothingOver) {
  for (const char* ending : {"COMMIT", "ROLLBACK"}) {
    db.exec("BEGIN; INSERT INTO t VALUES(2, 'main only'); CREATE TABLE extra(x);");
    EXPECT_EQ(call("vask_connect_branch('feature')"), "0");
    db.exec(ending);
    EXPECT_EQ(call("active_branch()"), "feature") << ending;
    EXPECT_EQ(ids(), (Rows{"1"})) << ending;
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), "0") << ending;
    EXPECT_EQ(db.rows("SELECT name, dirty FROM vask_branches WHERE name = 'feature'"), (Rows{"feature|0"}));
    EXPECT_EQ(call("vask_connect_branch('main')"), "0");
    db.exec("DELETE FROM t WHERE id = 2; DROP TABLE IF EXISTS extra;");
  }
}

// Main has uncommitted work and feature a commit of its own. However the switch and the
// transaction around it go, neither branch's working set takes the other's state: seen from this
// connection, from a new one and from a file opened at the branch.
TEST(ConnectBranch, TheTransactionAroundItKeepsEachBranchsWorkingSet) {
  const struct {
    const char* before;  // up to the switch
    const char* after;   // after it, on feature
    const char* ending;
    Rows feature;
  } cases[] = {
      {"BEGIN; INSERT INTO t VALUES(3, 'in-txn');", "", "ROLLBACK", Rows{"1", "2"}},
      {"BEGIN; INSERT INTO t VALUES(3, 'in-txn');", "", "COMMIT", Rows{"1", "2"}},
      {"BEGIN; INSERT INTO t VALUES(3, 'in-txn');", "INSERT INTO t VALUES(7, 'f');", "ROLLBACK", Rows{"1", "2"}},
      {"BEGIN; INSERT INTO t VALUES(3, 'in-txn');", "INSERT INTO t VALUES(7, 'f');", "COMMIT", Rows{"1", "2", "7"}},
      {"BEGIN; SELECT count(*) FROM t;", "INSERT INTO t VALUES(7, 'f');", "ROLLBACK", Rows{"1", "2"}},
      {"", "BEGIN; INSERT INTO t VALUES(7, 'f');", "ROLLBACK", Rows{"1", "2"}},
      {"", "BEGIN; INSERT INTO t VALUES(7, 'f');", "COMMIT", Rows{"1", "2", "7"}},
      {"BEGIN; SAVEPOINT s; INSERT INTO t VALUES(3, 'in-txn');", "ROLLBACK TO s;", "COMMIT", Rows{"1", "2"}},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.before) + " switch " + c.after + " " + c.ending;
    TempFolder folder;
    SqlDb db(folder.file("diverged.db"));
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one');"
        "SELECT vask_commit('-Am', 'c1'); SELECT vask_checkout('-b', 'feature');"
        "INSERT INTO t VALUES(2, 'feature'); SELECT vask_commit('-am', 'f1'); SELECT vask_checkout('main');"
        "INSERT INTO t VALUES(5, 'uncommitted on main');");
    db.exec(c.before);
    EXPECT_EQ(db.value("SELECT vask_connect_branch('feature')"), "0") << label;
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"})) << label;
    db.exec(c.after);
    db.exec(c.ending);
    EXPECT_EQ(db.value("SELECT active_branch()"), "feature") << label;
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), c.feature) << label;
    SqlDb atFeature(folder.file("diverged.db@feature"));
    EXPECT_EQ(atFeature.rows("SELECT id FROM t ORDER BY id"), c.feature) << label;
    SqlDb fresh(folder.file("diverged.db"));
    EXPECT_EQ(fresh.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "5"})) << label;
    EXPECT_EQ(fresh.value("SELECT vask_checkout('feature')"), "0") << label;
    EXPECT_EQ(fresh.rows("SELECT id FROM t ORDER BY id"), c.feature) << label;
    EXPECT_EQ(db.value("SELECT vask_connect_branch('main')"), "0") << label;
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "5"})) << label;
  }
}

TEST_F(Checkout, StatementsReadingTablesBlockTheSwitch) {
  EXPECT_EQ(db.error("SELECT vask_checkout('feature') FROM t"), "database table is locked");
  EXPECT_EQ(call("active_branch()"), "main");
  EXPECT_EQ(ids(), (Rows{"1"}));
}

TEST_F(Checkout, MergeStateRefusesTheSwitch) {
  db.exec("BEGIN");
  const ProllyHash head = db.btree()->session.head;
  ASSERT_EQ(vaskmereSetSessionMergeState(db.get(), 1, &head, nullptr), SQLITE_OK);
  EXPECT_EQ(call("vask_checkout('feature')"), "error: unresolved merge conflicts \xE2\x80\x94 commit or abort first");
  const ProllyHash conflicts = filledHash(7);
  ASSERT_EQ(vaskmereSetSessionMergeState(db.get(), 0, nullptr, &conflicts), SQLITE_OK);
  EXPECT_EQ(call("vask_checkout('feature')"),
            "error: unresolved conflicts \xE2\x80\x94 resolve them or roll back first");
  EXPECT_EQ(call("active_branch()"), "main");
}

TEST_F(Checkout, AFileOpenedAtATag) {
  db.exec("INSERT INTO t VALUES(2, 'two'); SELECT vask_commit('-am', 'c2'); SELECT vask_tag('v1', 'HEAD~1');");
  SqlDb atTag(folder.file("checkout.db@v1"));
  const std::string detached =
      "error: vask does not support a detached head state. To create a branch at this commit instead, run SELECT "
      "vask_checkout(<start_point>, '-b', <new_branch_name>)";
  const struct {
    const char* call;
    std::string expected;
  } cases[] = {
      {"vask_checkout('-b', 'x')", "error: unable to create new branch in a read-only database"},
      {"vask_checkout('a', 'b')", "error: no current branch"},
      {"vask_checkout('v1')", detached},
      {"vask_checkout('HEAD~1')", detached},
      {"vask_checkout('nosuch')", "error: no such branch or table: nosuch"},
      {"vask_connect_branch('main')", "error: this operation is not supported while in a detached head state"},
  };
  for (const auto& c : cases) EXPECT_EQ(atTag.value(std::string("SELECT ") + c.call), c.expected) << c.call;
  EXPECT_EQ(atTag.rows("SELECT id FROM t ORDER BY id"), (Rows{"1"}));
  EXPECT_EQ(atTag.value("SELECT vask_checkout('main')"), "0");
  EXPECT_EQ(atTag.value("SELECT active_branch()"), "main");
  EXPECT_EQ(atTag.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"}));
  EXPECT_EQ(atTag.value("SELECT vask_checkout('-b', 'x')"), "0");
}

TEST_F(Checkout, EndToEndAcrossAReopen) {
  EXPECT_EQ(call("vask_checkout('feature')"), "0");
  db.exec("INSERT INTO t VALUES(2, 'feature'); SELECT vask_commit('-am', 'f1');");
  EXPECT_EQ(call("vask_checkout('main')"), "0");
  db.exec("INSERT INTO t VALUES(3, 'uncommitted on main')");
  EXPECT_EQ(call("vask_checkout('feature')"), "0");
  EXPECT_EQ(ids(), (Rows{"1", "2"}));
  EXPECT_EQ(call("vask_checkout('main')"), "0");
  EXPECT_EQ(ids(), (Rows{"1", "3"}));
  EXPECT_EQ(db.value("SELECT dirty FROM vask_branches WHERE name = 'main'"), "1");
  db.exec("SELECT vask_reset('--hard'); SELECT vask_tag('v1');");
  const Rows log = db.rows("SELECT commit_hash, message FROM vask_log");
  SqlDb reopened(folder.file("checkout.db"));
  EXPECT_EQ(reopened.value("SELECT active_branch()"), "main");
  EXPECT_EQ(reopened.rows("SELECT commit_hash, message FROM vask_log"), log);
  EXPECT_EQ(reopened.rows("SELECT id FROM t ORDER BY id"), (Rows{"1"}));
  EXPECT_EQ(reopened.value("SELECT count(*) FROM vask_log WHERE revision = 'main..feature'"), "1");
}

TEST_F(Checkout, RemoteTrackingBranchesBecomeLocalOnlyWhenUnambiguous) {
  const ProllyHash head = db.btree()->session.head;
  ChunkStore* store = db.store();
  ASSERT_EQ(chunkStoreUpdateTracking(store, "origin", "remote_only", &head), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(store, "origin", "shared", &head), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(store, "upstream", "shared", &head), SQLITE_OK);
  EXPECT_EQ(call("vask_checkout('shared')"), "error: no such branch or table: shared");
  EXPECT_EQ(call("vask_checkout('remote_only')"), "0");
  EXPECT_EQ(call("active_branch()"), "remote_only");
  EXPECT_EQ(db.value("SELECT vask_hashof('remote_only')"), db.value("SELECT vask_hashof('main')"));
}

TEST_F(Checkout, RebaseSwitchNeedsARebaseInProgress) {
  db.exec("INSERT INTO t VALUES(2, 'edit')");
  const ProllyHash working = db.workingCatalog();
  EXPECT_EQ(checkoutBranchForRebase(db.get(), "feature", nullptr, true), SQLITE_NOTFOUND);
  EXPECT_EQ(call("active_branch()"), "main");
  EXPECT_EQ(db.workingCatalog(), working);
  EXPECT_EQ(checkoutBranchForRebase(db.get(), "", nullptr, false), SQLITE_ERROR);
  EXPECT_EQ(checkoutBranchForRebase(db.get(), "feature", nullptr, false), SQLITE_OK);
  EXPECT_EQ(call("active_branch()"), "feature");
  EXPECT_EQ(ids(), (Rows{"1"}));
}

}  // namespace
