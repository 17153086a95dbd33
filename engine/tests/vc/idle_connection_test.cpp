// Version-control functions and tables used from a connection that has run no statement since
// another connection committed, moved branches, tagged and changed the default branch: a SELECT that
// reads no table opens no transaction, yet each call resolves names and heads as the store holds them
// now, as a statement reading a table would. Inside an open transaction the connection keeps the
// view it pinned.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

// `idle` reads the library, then `other` commits on "side" and on "main", creates "merged" at the
// new head of "main" and makes "side" the default branch.
class IdleConnection : public ::testing::Test {
 protected:
  // Each call starts over in a fresh folder.
  void prepare() {
    idle.reset();
    other.reset();
    folder = std::make_unique<TempFolder>();
    idle = std::make_unique<SqlDb>(folder->file("idle.db"));
    idle->exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one');"
        "SELECT vask_commit('-Am', 'c1'); SELECT vask_branch('side');");
    ASSERT_EQ(idle->value("SELECT count(*) FROM t"), "1");
    other = std::make_unique<SqlDb>(folder->file("idle.db"));
    other->exec(
        "SELECT vask_checkout('side'); INSERT INTO t VALUES(2, 'side'); SELECT vask_commit('-am', 'on side');"
        "SELECT vask_checkout('main'); INSERT INTO t VALUES(3, 'main'); SELECT vask_commit('-am', 'on main');"
        "SELECT vask_branch('merged'); SELECT vask_tag('v1', 'side'); SELECT vask_default_branch('side');");
  }

  // The text with {side} and {main} replaced by the branches' heads as the other connection sees them.
  std::string withHeads(std::string text) const {
    for (const char* branch : {"side", "main"}) {
      const std::string mark = std::string("{") + branch + "}";
      const std::string head = other->value(std::string("SELECT vask_hashof('") + branch + "')");
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), head);
      }
    }
    return text;
  }

  std::unique_ptr<TempFolder> folder;
  std::unique_ptr<SqlDb> idle, other;
};

// What a read gives the idle connection: the answer the other connection gives.
TEST_F(IdleConnection, ReadsSeeTheRefsAsStored) {
  const char* const reads[] = {
      "vask_hashof('side')",    "vask_hashof('HEAD')",           "vask_hashof_table('t', 'side')",
      "vask_hashof_db('side')", "vask_hashof_catalog('HEAD~0')", "vask_default_branch()",
      "vask_merge_base('merged', 'side')",
      "(SELECT group_concat(name || hash) FROM vask_branches)",
      "(SELECT group_concat(tag_name || tag_hash) FROM vask_tags)",
      "(SELECT group_concat(message) FROM vask_log)",
      "(SELECT group_concat(message) FROM vask_log('side'))",
      "(SELECT group_concat(commit_hash || parent_hash) FROM vask_commit_ancestors)",
      "(SELECT group_concat(table_name || rows_added) FROM vask_diff_stat('HEAD', 'side'))",
      "(SELECT count(*) FROM vask_diff)",
  };
  for (const char* read : reads) {
    prepare();
    const std::string sql = std::string("SELECT ") + read;
    EXPECT_EQ(idle->value(sql), other->value(sql)) << read;
  }
}

// A command that makes a ref from a name or from HEAD takes the commit the ref has now; merging,
// replaying and committing resolve their source and build on the branch head as stored. (A reset
// from the older head is refused as a conflict instead: see the reset concurrency tests.)
TEST_F(IdleConnection, CommandsActOnTheRefsAsStored) {
  const struct {
    const char* call;
    const char* answer;  // null: any answer but an error
    const char* check;   // run on the idle connection after the call
    const char* expected;
  } cases[] = {
      {"vask_tag('t1', 'side')", "0", "SELECT tag_hash FROM vask_tags WHERE tag_name = 't1'", "{side}"},
      {"vask_tag('t2')", "0", "SELECT tag_hash FROM vask_tags WHERE tag_name = 't2'", "{main}"},
      {"vask_branch('b1', 'side')", "0", "SELECT hash FROM vask_branches WHERE name = 'b1'", "{side}"},
      {"vask_branch('b2')", "0", "SELECT hash FROM vask_branches WHERE name = 'b2'", "{main}"},
      {"vask_branch('-d', 'merged')", "0", "SELECT count(*) FROM vask_branches WHERE name = 'merged'", "0"},
      {"vask_checkout('-b', 'b3', 'side')", "0", "SELECT group_concat(id) FROM t", "1,2"},
      {"vask_connect_branch('side')", "0", "SELECT group_concat(id) FROM t", "1,2"},
      {"vask_merge('side')", nullptr, "SELECT group_concat(id) FROM t", "1,2,3"},
      {"vask_merge('--no-ff', '-m', 'in', 'side')", nullptr, "SELECT group_concat(id) FROM t", "1,2,3"},
      {"vask_cherry_pick('side')", nullptr, "SELECT group_concat(id) FROM t", "1,2,3"},
      {"vask_revert('HEAD')", nullptr, "SELECT group_concat(id) FROM t", "1"},
      {"vask_rebase('side')", nullptr, "SELECT group_concat(id) FROM t", "1,2,3"},
      {"vask_rebase('-i', 'side')", nullptr, "SELECT group_concat(id) FROM t", "1,2"},
      {"vask_commit('--allow-empty', '-m', 'empty')", nullptr, "SELECT group_concat(message) FROM vask_log('HEAD~1')",
       "on main,c1,Initialize data repository"},
  };
  for (const auto& c : cases) {
    prepare();
    const std::string call = std::string("SELECT ") + c.call;
    if (c.answer != nullptr) {
      EXPECT_EQ(idle->value(call), c.answer) << c.call;
    } else {
      EXPECT_EQ(idle->error(call), "") << c.call;
    }
    EXPECT_EQ(idle->value(c.check), withHeads(c.expected)) << c.call;
  }
}

// A violation another connection committed is no change of the working set, so it is not reported
// again; against an older head it would be.
TEST_F(IdleConnection, VerifyingConstraintsComparesWithTheStoredHead) {
  prepare();
  other->exec(
      "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(id INTEGER PRIMARY KEY, pid REFERENCES p(id));"
      "INSERT INTO c VALUES(1, 99); SELECT vask_commit('-Am', 'orphan');");
  EXPECT_EQ(idle->value("SELECT vask_verify_constraints()"), "0");
  EXPECT_EQ(idle->value("SELECT vask_verify_constraints('--all')"), "1");
}

// Commands that compare the working set with the head: a table another connection committed is
// tracked, and nothing is staged against an older head.
TEST_F(IdleConnection, WorkingSetCommandsCompareWithTheStoredHead) {
  const struct {
    const char* call;
    const char* check;
    const char* expected;
  } cases[] = {
      {"vask_clean()", "SELECT count(*) FROM n", "1"},
      {"vask_reset()", "SELECT count(*) FROM vask_status", "0"},
      {"vask_add('-A')", "SELECT count(*) FROM vask_status", "0"},
  };
  for (const auto& c : cases) {
    prepare();
    other->exec("CREATE TABLE n(x); INSERT INTO n VALUES(1); SELECT vask_commit('-Am', 'n');");
    EXPECT_EQ(idle->value(std::string("SELECT ") + c.call), "0") << c.call;
    EXPECT_EQ(idle->value(c.check), c.expected) << c.call;
    EXPECT_EQ(other->value(c.check), c.expected) << c.call;
  }
}

// What another connection wrote to the branch's working tables, uncommitted, is what status shows.
TEST_F(IdleConnection, StatusShowsAnotherConnectionsWrites) {
  prepare();
  other->exec("INSERT INTO t VALUES(5, 'uncommitted')");
  EXPECT_EQ(idle->rows("SELECT table_name FROM vask_status"), other->rows("SELECT table_name FROM vask_status"));
  EXPECT_EQ(idle->value("SELECT count(*) FROM vask_status"), "1");
}

// Inside BEGIN the connection's view stays as the transaction found it.
TEST_F(IdleConnection, AnOpenTransactionKeepsItsView) {
  prepare();
  idle->exec("BEGIN; SELECT count(*) FROM t;");
  const std::string before = idle->value("SELECT vask_hashof('side')");
  other->exec("SELECT vask_checkout('side'); INSERT INTO t VALUES(4, 'later'); SELECT vask_commit('-am', 'later');");
  EXPECT_EQ(idle->value("SELECT vask_hashof('side')"), before);
  idle->exec("COMMIT");
  EXPECT_EQ(idle->value("SELECT vask_hashof('side')"), other->value("SELECT vask_hashof('side')"));
}

}  // namespace
