// Version-control commands called from statements that hold cursors of their own: a commit leaves
// the tables the statement reads in place, so the statement completes; a commit whose statement
// pins a view older than the branch's stored state is refused before anything is made; a hard
// reset, which really replaces the tables, is refused while they are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

class CommandCursors : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'a'), (2, 'b'), (3, 'c');"
        "SELECT vask_commit('-Am', 'base');");
  }
  int commits() { return std::stoi(db.value("SELECT count(*) FROM vask_log")); }

  TempFolder folder;
  SqlDb db{folder.file("cursors.db")};
};

TEST_F(CommandCursors, ACommitPerRowCompletesTheStatement) {
  db.exec("INSERT INTO t VALUES(4, 'd')");
  const int before = commits();
  const Rows results = db.rows("SELECT vask_commit('-Am', 'per row', '--skip-empty') FROM t");
  ASSERT_EQ(results.size(), 4u) << results[0];
  EXPECT_EQ(results[0].size(), 40u) << results[0];
  EXPECT_EQ(results[0], db.value("SELECT vask_hashof('HEAD')"));
  EXPECT_EQ(Rows(results.begin() + 1, results.end()), (Rows{"0", "0", "0"}));
  EXPECT_EQ(commits(), before + 1);
}

TEST_F(CommandCursors, InsertSelectingACommitCompletesWithItsReturning) {
  db.exec("CREATE TABLE made(hash TEXT); INSERT INTO t VALUES(4, 'd');");
  const Rows returned = db.rows("INSERT INTO made SELECT vask_commit('-Am', 'from insert') RETURNING hash");
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0], db.value("SELECT vask_hashof('HEAD')"));
  EXPECT_EQ(db.rows("SELECT hash FROM made"), returned);
  EXPECT_EQ(db.value("SELECT message FROM vask_log LIMIT 1"), "from insert");
}

// Another connection creates a table while the statement's cursor pins the older view: the commit
// is refused before it is made, the statement fails, and the other connection's table survives.
TEST_F(CommandCursors, ACommitBehindAnotherConnectionsWorkIsRefused) {
  const int before = commits();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT CASE WHEN id = 2 THEN vask_commit('-Am', 'x') END FROM t", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  SqlDb other(folder.file("cursors.db"));
  other.exec("CREATE TABLE b(x); INSERT INTO b VALUES(42);");
  const int rc = sqlite3_step(stmt);
  const std::string message = sqlite3_errmsg(db.get());
  sqlite3_finalize(stmt);
  EXPECT_EQ(rc, SQLITE_ERROR);
  EXPECT_EQ("error: " + message, kCommitConflictError);
  EXPECT_EQ(commits(), before);
  EXPECT_EQ(db.value("SELECT x FROM b"), "42");
  EXPECT_EQ(other.value("SELECT x FROM b"), "42");
  SqlDb reopened(folder.file("cursors.db"));
  EXPECT_EQ(reopened.value("SELECT x FROM b"), "42");
  EXPECT_EQ(db.value("SELECT vask_commit('-Am', 'retry')").size(), 40u);
}

TEST_F(CommandCursors, AHardResetFromAReadingStatementMovesNothing) {
  db.exec("INSERT INTO t VALUES(4, 'd'); SELECT vask_commit('-Am', 'second');");
  const std::string head = db.value("SELECT vask_hashof('HEAD')");
  EXPECT_EQ(db.rows("SELECT vask_reset('--hard', 'HEAD~1') FROM t"), Rows{"error: database table is locked"});
  EXPECT_EQ(sqlite3_extended_errcode(db.get()), SQLITE_LOCKED);
  EXPECT_EQ(db.value("SELECT vask_hashof('HEAD')"), head);
  EXPECT_EQ(db.value("SELECT count(*) FROM t"), "4");
  SqlDb other(folder.file("cursors.db"));
  EXPECT_EQ(other.value("SELECT vask_hashof('main')"), head);
}

}  // namespace
