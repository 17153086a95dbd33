// A branch switch seen from elsewhere: another connection and another process on the same file stay
// on their branch and never see the switched connection's work; a writer holding the lock makes a
// switch fail without changing anything; a branch deleted under a connection that is on it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

std::string joined(const Rows& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + ";";
  return text;
}

// The rows of the query as a fresh connection in another process reads them.
std::string rowsInAnotherProcess(const std::string& path, const std::string& sql) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    std::string text;
    {
      SqlDb db(path);
      text = joined(db.rows(sql));
    }
    const bool written = write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

class CheckoutConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    SqlDb setup(path);
    setup.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one');"
        "SELECT vask_commit('-Am', 'c1'); SELECT vask_branch('f');");
  }

  TempFolder folder;
  const std::string path = folder.file("shared.db");
};

TEST_F(CheckoutConcurrency, OthersStayOnTheirBranch) {
  SqlDb a(path);
  SqlDb b(path);
  a.exec("INSERT INTO t VALUES(2, 'main edit of a')");
  EXPECT_EQ(a.value("SELECT vask_checkout('f')"), "0");
  const Rows mainRows{"1|one", "2|main edit of a"};
  EXPECT_EQ(b.rows("SELECT * FROM t ORDER BY id"), mainRows);
  EXPECT_EQ(rowsInAnotherProcess(path, "SELECT * FROM t ORDER BY id"), joined(mainRows));
  a.exec("INSERT INTO t VALUES(3, 'on f')");
  EXPECT_EQ(rowsInAnotherProcess(path, "SELECT name, dirty FROM vask_branches ORDER BY name"), "f|1;main|1;");
  a.exec("SELECT vask_commit('-am', 'f1')");
  EXPECT_EQ(b.rows("SELECT * FROM t ORDER BY id"), mainRows);
  EXPECT_EQ(b.value("SELECT active_branch()"), "main");
  EXPECT_EQ(rowsInAnotherProcess(path, "SELECT active_branch(), (SELECT group_concat(id) FROM t)"), "main|1,2;");
  SqlDb fresh(path);
  EXPECT_EQ(fresh.value("SELECT active_branch()"), "main");
  EXPECT_EQ(a.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "3"}));
}

TEST_F(CheckoutConcurrency, ALockedStoreLeavesTheSwitchUndone) {
  SqlDb a(path);
  SqlDb b(path);
  a.exec("INSERT INTO t VALUES(2, 'edit of a')");
  b.exec("BEGIN IMMEDIATE");
  EXPECT_EQ(a.error("SELECT vask_checkout('f')"), "database is locked by another connection");
  EXPECT_EQ(sqlite3_extended_errcode(a.get()) & 0xff, SQLITE_BUSY);
  EXPECT_EQ(a.error("SELECT vask_checkout('-b', 'x')"), "database is locked by another connection");
  b.exec("ROLLBACK");
  EXPECT_EQ(a.value("SELECT active_branch()"), "main");
  EXPECT_EQ(a.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"}));
  EXPECT_EQ(a.rows("SELECT name FROM vask_branches ORDER BY name"), (Rows{"f", "main"}));
  EXPECT_EQ(a.value("SELECT vask_checkout('f')"), "0");
  EXPECT_EQ(a.rows("SELECT id FROM t ORDER BY id"), (Rows{"1"}));
}

// Leaving a branch records its work under its name: a branch deleted meanwhile comes back with it.
TEST_F(CheckoutConcurrency, LeavingADeletedBranchBringsItBackWithItsWork) {
  SqlDb a(path);
  SqlDb b(path);
  EXPECT_EQ(b.value("SELECT vask_checkout('-b', 'x')"), "0");
  b.exec("INSERT INTO t VALUES(5, 'work of b on x')");
  EXPECT_EQ(a.value("SELECT vask_branch('-D', 'x')"), "0");
  EXPECT_EQ(b.value("SELECT vask_checkout('main')"), "0");
  EXPECT_EQ(b.rows("SELECT id FROM t ORDER BY id"), (Rows{"1"}));
  EXPECT_EQ(a.rows("SELECT name, dirty FROM vask_branches ORDER BY name"), (Rows{"f|0", "main|0", "x|1"}));
  EXPECT_EQ(a.value("SELECT vask_checkout('x')"), "0");
  EXPECT_EQ(a.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "5"}));
}

// Another connection writes to the branch as a switch away from it starts (at the end of the first
// statement the switch runs itself): the branch keeps every row that writer was told committed.
TEST_F(CheckoutConcurrency, AWriteAsTheSwitchStartsStaysOnTheBranchLeft) {
  SqlDb a(path);
  SqlDb b(path);
  EXPECT_EQ(a.value("SELECT count(*) FROM t"), "1");
  struct Writer {
    sqlite3* db;
    int rc = -1;
    bool ran = false;
  } writer{b.get()};
  sqlite3_trace_v2(
      a.get(), SQLITE_TRACE_PROFILE,
      [](unsigned, void* context, void*, void*) {
        auto* w = static_cast<Writer*>(context);
        if (!w->ran) {
          w->ran = true;
          w->rc = sqlite3_exec(w->db, "INSERT INTO t VALUES(2, 'b')", nullptr, nullptr, nullptr);
        }
        return 0;
      },
      &writer);
  EXPECT_EQ(a.value("SELECT vask_checkout('f')"), "0");
  sqlite3_trace_v2(a.get(), 0, nullptr, nullptr);
  ASSERT_TRUE(writer.ran);
  const Rows expected = writer.rc == SQLITE_OK ? Rows{"1", "2"} : Rows{"1"};
  EXPECT_EQ(b.rows("SELECT id FROM t ORDER BY id"), expected);
  EXPECT_EQ(rowsInAnotherProcess(path, "SELECT group_concat(id) FROM t"), writer.rc == SQLITE_OK ? "1,2;" : "1;");
}

// Another connection committed a version and then more rows after this one last read the branch:
// leaving the branch and coming back brings all of it back, the rows after the version included.
TEST_F(CheckoutConcurrency, LeavingABranchAnotherConnectionMovedKeepsItsWork) {
  SqlDb a(path);
  SqlDb b(path);
  EXPECT_EQ(a.value("SELECT count(*) FROM t"), "1");
  b.exec("INSERT INTO t VALUES(2, 'committed'); SELECT vask_commit('-am', 'c2'); INSERT INTO t VALUES(3, 'working')");
  EXPECT_EQ(a.value("SELECT vask_checkout('f')"), "0");
  EXPECT_EQ(a.value("SELECT vask_checkout('main')"), "0");
  EXPECT_EQ(a.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2", "3"}));
  EXPECT_EQ(b.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2", "3"}));
}

}  // namespace
