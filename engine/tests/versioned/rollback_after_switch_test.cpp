// A statement that fails rolls back to the tables the connection last made durable. A hard reset
// and a branch switch replace the tables and store the replacement at once, so a statement that
// fails right after them must leave the new tables, not bring back the ones replaced (seeds 4 and 8
// of the schema differential test meet it: a view or a trigger of the branch left came back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_connection.h"

namespace {

using versioned::kSqliteOk;
using versioned::ScratchDir;
using versioned::SqlConnection;

struct Case {
  const char* name;
  std::vector<std::string> steps;  // each must succeed
};

const Case kCases[] = {
    {"HardReset", {"INSERT INTO t VALUES (1, 1)", "CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END",
                   "SELECT vask_reset('--hard')"}},
    {"CheckoutOfAnotherBranch", {"SELECT vask_branch('other')", "INSERT INTO t VALUES (1, 1)",
                                 "CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END",
                                 "SELECT vask_checkout('other')"}},
    {"CheckoutBack", {"SELECT vask_checkout('-b', 'other')", "INSERT INTO t VALUES (1, 1)",
                      "CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END", "SELECT vask_checkout('main')"}},
};

class RollbackAfterSwitch : public ::testing::TestWithParam<Case> {};

TEST_P(RollbackAfterSwitch, AFailingStatementKeepsTheNewTables) {
  SKIP_UNLESS_AVAILABLE(sqllogic::engineVersionedBackend());
  ScratchDir dir("rollback-after-switch");
  SqlConnection db(sqllogic::engineVersionedBackend(), dir.path() / "notes.db");
  ASSERT_EQ(db.exec("CREATE TABLE t(a UNIQUE, b); CREATE INDEX t_b ON t(b); SELECT vask_commit('-Am', 'empty')"),
            kSqliteOk)
      << db.error();
  for (const auto& step : GetParam().steps) ASSERT_EQ(db.exec(step), kSqliteOk) << step << ": " << db.error();
  ASSERT_EQ(db.rows("SELECT a FROM t"), std::vector<std::string>{});

  // A transaction rolled back, one row that fails, one schema change that fails: each undoes its
  // own work only.
  EXPECT_EQ(db.exec("BEGIN; INSERT INTO t VALUES (9, 9); ROLLBACK"), kSqliteOk) << db.error();
  EXPECT_EQ(db.rows("SELECT a FROM t"), std::vector<std::string>{});
  EXPECT_NE(db.exec("INSERT INTO t VALUES (5, 0), (5, 0)"), kSqliteOk);
  EXPECT_EQ(db.rows("SELECT a FROM t"), std::vector<std::string>{});
  EXPECT_NE(db.exec("ALTER TABLE t DROP COLUMN b"), kSqliteOk);
  EXPECT_EQ(db.rows("SELECT a FROM t"), std::vector<std::string>{});
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_schema WHERE type = 'trigger'"), std::vector<std::string>{});
  EXPECT_EQ(db.rows("SELECT table_name FROM vask_status"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Commands, RollbackAfterSwitch, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
