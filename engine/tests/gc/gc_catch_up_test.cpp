// A collection adopts other connections' commits into the collecting connection's store before it
// rewrites the file. That connection must then read and write on top of them, like after any
// other transaction start that found new commits: nothing another connection committed is lost.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "sql_fixture.h"

namespace {

struct Case {
  const char* name;
  bool writerInAnotherProcess;
  const char* table;  // the table the other writer adds its second row to
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class GcCatchUp : public VersionedSql, public ::testing::WithParamInterface<Case> {
 protected:
  // Runs the other writer's statements, on a connection of this process or in a child process.
  void otherWriter(const std::string& sql) {
    if (!GetParam().writerInAnotherProcess) {
      ASSERT_EQ(writer_.exec(sql), "");
      return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      vaskmereSetVersionedOpenEnabled(true);
      sqlite3* db = nullptr;
      int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      sqlite3_close(db);
      _exit(rc == SQLITE_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
  }

  void SetUp() override {
    VersionedSql::SetUp();
    if (!GetParam().writerInAnotherProcess) ASSERT_EQ(writer_.open(path), SQLITE_OK);
  }

  Connection writer_;
};

// c0 writes, c1 reads, c0 writes again, c1 collects, reads and writes: c1 sees the second write
// and its own write goes on top of it.
TEST_P(GcCatchUp, CollectingConnectionWritesOnTopOfOtherCommits) {
  const std::string table = GetParam().table;
  otherWriter("CREATE TABLE t(x INTEGER PRIMARY KEY, y); CREATE TABLE u(x INTEGER PRIMARY KEY, y);"
              "INSERT INTO t VALUES(1, 1); INSERT INTO u VALUES(1, 1)");
  Connection collector(path);
  ASSERT_EQ(collector.text("SELECT group_concat(x) FROM t"), "1");
  ASSERT_EQ(collector.text("SELECT group_concat(x) FROM u"), "1");
  otherWriter("INSERT INTO " + table + " VALUES(2, 2)");

  const std::string collected = collector.text("SELECT vask_gc()");
  EXPECT_NE(collected.find(" chunks removed, "), std::string::npos) << collected;
  EXPECT_EQ(collector.text("SELECT group_concat(x) FROM " + table), "1,2");
  ASSERT_EQ(collector.exec("INSERT INTO t VALUES(3, 3)"), "");

  Connection fresh(path);
  EXPECT_EQ(fresh.text("SELECT group_concat(x) FROM t"), table == "t" ? "1,2,3" : "1,3");
  EXPECT_EQ(fresh.text("SELECT group_concat(x) FROM u"), table == "u" ? "1,2" : "1");
  EXPECT_EQ(fresh.text("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Writers, GcCatchUp,
                         ::testing::Values(Case{"SameProcessSameTable", false, "t"},
                                           Case{"SameProcessOtherTable", false, "u"},
                                           Case{"OtherProcessSameTable", true, "t"},
                                           Case{"OtherProcessOtherTable", true, "u"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
