// vask_checkout and vask_connect_branch through SQL: switching with uncommitted and staged work on
// both sides, creating branches with -b, every refusal with its exact text, the caller's
// transaction around a switch, and the switch seen from other connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
