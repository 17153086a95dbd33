// vask_rebase through SQL on real files: the linear rebase (replays, commits already upstream,
// merge commits, conflicts inside and outside a transaction, a branch moved by another
// connection), and the procedure's argument checks in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rebase_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Tests start from a history the base class sets up: main holds "on main" and feature holds m1 and
// m2, both above base. They drive it through SQL, then compare the log, branches, rows and hashes.
class LinearRebase : public RebaseHistory {};

TEST_F(LinearRebase, ReplaysTheBranchOntoTheUpstreamTip) {
  const std::string mainTip = db->value("SELECT vask_hashof('main')");
  EXPECT_EQ(call("vask_rebase('main')"), done);
  EXPECT_EQ(log(), (Rows{"m2", "m1", "on main", "base", "Initialize data repository"}));
  EXPECT_EQ(db->value("SELECT vask_hashof('HEAD')"), db->value("SELECT vask_hashof('feature')"));
  // Two commits were replayed, so two steps back from the new tip must land exactly on main's
  // commit, not on a copy of it.
  EXPECT_EQ(db->value("SELECT vask_hashof('feature~2')"), mainTip);
  EXPECT_EQ(call("active_branch()"), "feature");
  EXPECT_EQ(branches(), (Rows{"feature", "main"}));
  EXPECT_EQ(table(), (Rows{"1|main|b1", "2|a2|f2", "3|a3|z"}));
  // INDEXED BY makes SQLite fail the query if it can't use t_b, so the replay has to have kept the
  // index in step with the table.
  EXPECT_EQ(db->value("SELECT id FROM t INDEXED BY t_b WHERE b = 'z'"), "3");
  EXPECT_EQ(db->rows("SELECT table_name FROM vask_status"), Rows{});
  EXPECT_EQ(call("vask_rebase('main')"), "error: didn't identify any commits!");
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  // The connection is closed before the new one opens, so the log below comes from the file.
  db.reset();
  db = std::make_unique<SqlDb>(path);
  EXPECT_EQ(log(), (Rows{"m2", "m1", "on main", "base", "Initialize data repository"}));
}

TEST_F(LinearRebase, ChangesAlreadyUpstreamMakeNoCommit) {
  // Main gets the same row 3 that m1 adds. Replaying m1 on top then changes nothing and leaves no
  // commit, so m2 sits directly on "m1 again".
  db->exec(
      "SELECT vask_checkout('main'); INSERT INTO t VALUES(3, 'a3', 'z'); SELECT vask_commit('-am', 'm1 again');"
      "SELECT vask_checkout('feature');");
  EXPECT_EQ(call("vask_rebase('main')"), done);
  EXPECT_EQ(log(), (Rows{"m2", "m1 again", "on main", "base", "Initialize data repository"}));
}

TEST_F(LinearRebase, MergeCommitsAreNotReplayedButTheirLinesAre) {
  // side forks from feature~2, the commit below m1, so feature's history has two lines that the
  // merge joins.
  db->exec(
      "SELECT vask_branch('side', 'feature~2'); SELECT vask_checkout('side');"
      "INSERT INTO t VALUES(5, 'a5', 'b5'); SELECT vask_commit('-am', 'side');"
      "SELECT vask_checkout('feature'); SELECT vask_merge('side', '-m', 'merge side');");
  ASSERT_EQ(log().front(), "merge side");
  EXPECT_EQ(call("vask_rebase('main')"), done);
  Rows replayed = log();
  replayed.resize(4);
  EXPECT_EQ(replayed, (Rows{"m2", "side", "m1", "on main"}));
  EXPECT_EQ(table(), (Rows{"1|main|b1", "2|a2|f2", "3|a3|z", "5|a5|b5"}));
}

TEST_F(LinearRebase, AConflictLeavesTheBranchAsItWas) {
  // Main and m2 now give row 2 different values. m1 goes in before m2, so the rebase fails when it
  // is already part done and has progress to undo.
  db->exec(
      "SELECT vask_checkout('main'); UPDATE t SET b = 'main' WHERE id = 2; SELECT vask_commit('-am', 'clash');"
      "SELECT vask_checkout('feature');");
  const std::string head = db->value("SELECT vask_hashof('feature')");
  const std::string error = "error: conflict rebasing \"m2\"; rebase aborted, branch restored to pre-rebase state";
  // The strings serve as trace labels and as a switch: the second pass opens a transaction first.
  // It can expect the same results because the first pass left the branch unchanged.
  for (const char* wrapper : {"%s", "BEGIN; %s"}) {
    SCOPED_TRACE(wrapper);
    if (std::string(wrapper) != "%s") db->exec("BEGIN");
    EXPECT_EQ(call("vask_rebase('main')"), error);
    // The failed rebase has ended the caller's transaction.
    EXPECT_EQ(sqlite3_get_autocommit(db->get()), 1);
    EXPECT_EQ(db->value("SELECT vask_hashof('feature')"), head);
    EXPECT_EQ(call("active_branch()"), "feature");
    EXPECT_EQ(branches(), (Rows{"feature", "main"}));
    EXPECT_EQ(table(), (Rows{"1|a1|b1", "2|a2|f2", "3|a3|z"}));
    EXPECT_EQ(db->rows("SELECT table_name FROM vask_status"), Rows{});
  }
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

TEST_F(LinearRebase, TheMessageIsQuotedUpTo200Bytes) {
  const std::string longMessage(300, 'q');
  // The long commit comes after m2 on feature. Replay goes oldest first and stops at m2, so the
  // long message isn't quoted yet.
  db->exec("UPDATE t SET b = 'again' WHERE id = 2; SELECT vask_commit('-am', '" + longMessage +
           "');"
           "SELECT vask_checkout('main'); UPDATE t SET b = 'main' WHERE id = 2; SELECT vask_commit('-am', 'clash');"
           "SELECT vask_checkout('feature');");
  EXPECT_EQ(call("vask_rebase('main')"),
            "error: conflict rebasing \"m2\"; rebase aborted, branch restored to pre-rebase state");
  // Main swaps its clash for a new one, and feature goes back two commits to m1, dropping m2 and
  // the long commit. The new commit is then the one that conflicts, and 200 of its 300 one-byte
  // characters are quoted.
  db->exec(
      "SELECT vask_checkout('main'); SELECT vask_reset('--hard', 'HEAD~1'); UPDATE t SET b = 'main2' WHERE id = 2;"
      "SELECT vask_commit('-am', 'clash'); SELECT vask_checkout('feature'); SELECT vask_reset('--hard', 'HEAD~2');"
      "UPDATE t SET b = 'x' WHERE id = 2; SELECT vask_commit('-am', '" +
      longMessage + "');");
  EXPECT_EQ(call("vask_rebase('main')"), "error: conflict rebasing \"" + std::string(200, 'q') +
                                             "\"; rebase aborted, branch restored to pre-rebase state");
}

TEST_F(LinearRebase, ABranchMovedByAnotherConnectionIsNotOverwritten) {
  // BEGIN alone takes no snapshot; the SELECT does. The other connection then moves feature to
  // "peer", so this rebase works from an old tip and has to give up instead of dropping that
  // commit.
  db->exec("BEGIN; SELECT count(*) FROM t;");
  {
    SqlDb other(path);
    other.exec(
        "SELECT vask_checkout('feature'); INSERT INTO t VALUES(4, 'a4', 'b4'); SELECT vask_commit('-am', 'peer');");
  }
  const std::string rebased = call("vask_rebase('main')");
  (void)sqlite3_exec(db->get(), "ROLLBACK", nullptr, nullptr, nullptr);
  EXPECT_EQ(rebased, "error: rebase aborted, branch restored to pre-rebase state");
  EXPECT_EQ(log().front(), "peer");
  EXPECT_EQ(branches(), (Rows{"feature", "main"}));
}

TEST_F(LinearRebase, ATopLevelSavepointIsCommitted) {
  db->exec("SAVEPOINT outer_sp");
  EXPECT_EQ(call("vask_rebase('main')"), done);
  EXPECT_EQ(sqlite3_get_autocommit(db->get()), 1);
  // The first savepoint ended with the rebase. This one shows that a refused rebase ends the
  // caller's transaction too.
  db->exec("SAVEPOINT outer_sp");
  EXPECT_EQ(call("vask_rebase('main')"), "error: didn't identify any commits!");
  EXPECT_EQ(sqlite3_get_autocommit(db->get()), 1);
  EXPECT_EQ(log().front(), "m2");
}

TEST_F(LinearRebase, ArgumentsCheckedInOrder) {
  // Some calls break more than one rule, and the expected text tells which check comes first:
  // '-i', '--abort', 'main' is reported as conflicting flags, not as an extra argument.
  const struct {
    const char* call;
    std::string result;
  } cases[] = {
      {"vask_rebase()", "error: usage: vask_rebase('upstream_branch')"},
      {"vask_rebase('--bogus')", "error: unknown option `--bogus`"},
      {"vask_rebase('--continue', '--abort')", "error: conflicting flags"},
      {"vask_rebase('-i', '--abort', 'main')", "error: conflicting flags"},
      {"vask_rebase('--abort', 'main')", "error: --abort does not take other arguments"},
      {"vask_rebase('--continue', 'main')", "error: --continue does not take other arguments"},
      {"vask_rebase('--abort')", "error: no rebase in progress"},
      {"vask_rebase('--continue')", "error: no rebase in progress"},
      {"vask_rebase('-i')", "error: interactive rebase requires upstream branch: vask_rebase('-i', 'upstream')"},
      {"vask_rebase('--interactive', 'main', 'feature')",
       "error: interactive rebase takes exactly one upstream branch"},
      {"vask_rebase(NULL)", "error: upstream ref required"},
      {"vask_rebase('main', 'feature')", "error: too many positional arguments to vask_rebase"},
      {"vask_rebase('nowhere')", "error: branch not found: nowhere"},
      {"vask_rebase('feature')", "error: didn't identify any commits!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(call(c.call), c.result);
  }
  db->exec("INSERT INTO t VALUES(9, 'a9', 'b9')");
  EXPECT_EQ(call("vask_rebase('main')"), "error: cannot start a rebase with uncommitted changes");
  SqlDb stock(folder.file("stock.db"), SqlDb::Kind::kStock);
  EXPECT_EQ(stock.value("SELECT vask_rebase('main')"), "error: no database");
  // The hash has to be read while db is still open; appending it to the path after "@" opens the
  // file at that commit with a detached head.
  const std::string head = db->value("SELECT vask_hashof('main')");
  db.reset();
  SqlDb detached(path + "@" + head);
  EXPECT_EQ(detached.value("SELECT vask_rebase('main')"),
            "error: this operation is not supported while in a detached head state");
}

TEST_F(LinearRebase, AnExplicitTransactionIsCommittedWithTheRebase) {
  // The transaction writes but ends with the schema it began with, so the rebase finds no
  // uncommitted changes to refuse.
  db->exec("BEGIN; CREATE TABLE scratch(x); DROP TABLE scratch;");
  EXPECT_EQ(call("vask_rebase('main')"), done);
  EXPECT_EQ(sqlite3_get_autocommit(db->get()), 1);
  reopen();
  EXPECT_EQ(log(), (Rows{"m2", "m1", "on main", "base", "Initialize data repository"}));
}

}  // namespace
