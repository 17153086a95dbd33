// A collection adopts other connections' commits into the collecting connection's store before it
// rewrites the file. That connection must then read and write on top of them, like after any
// other transaction start that found new commits: nothing another connection committed is lost.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "sql_fixture.h"

namespace {

struct Case {
  const char* name;
  bool writerInAnotherProcess;
  const char* table;     // the table the other writer adds its second row to
  bool writerCollects;   // the other writer collects right after its second row, before c1 does
  const char* collect;   // how c1 collects
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A connection in a child process forked before this process opened any: a child forked later
// would inherit this process's open connections and keep their sessions' chunks in its
// collections, which another program would not.
class ChildConnection {
 public:
  void start(const std::string& path) {
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      serve(path, toChild[0], fromChild[1]);
    }
    close(toChild[0]);
    close(fromChild[1]);
    requests_ = toChild[1];
    answers_ = fromChild[0];
  }

  ~ChildConnection() {
    if (pid_ <= 0) return;
    close(requests_);
    close(answers_);
    waitpid(pid_, nullptr, 0);
  }

  // "" on success, else the child connection's error message.
  std::string exec(const std::string& sql) {
    const uint32_t length = static_cast<uint32_t>(sql.size());
    if (write(requests_, &length, sizeof length) != sizeof length ||
        write(requests_, sql.data(), length) != static_cast<ssize_t>(length)) {
      return "request not sent";
    }
    return readMessage(answers_);
  }

 private:
  static std::string readMessage(int from) {
    uint32_t length = 0;
    if (read(from, &length, sizeof length) != sizeof length) return "no answer";
    std::string text(length, '\0');
    size_t got = 0;
    while (got < length) {
      const ssize_t n = read(from, text.data() + got, length - got);
      if (n <= 0) return "short answer";
      got += static_cast<size_t>(n);
    }
    return text;
  }

  [[noreturn]] static void serve(const std::string& path, int requests, int answers) {
    vaskmereSetVersionedOpenEnabled(true);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    for (;;) {
      const std::string sql = readMessage(requests);
      if (sql == "no answer") break;
      const std::string answer =
          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? "" : sqlite3_errmsg(db);
      const uint32_t length = static_cast<uint32_t>(answer.size());
      if (write(answers, &length, sizeof length) != sizeof length ||
          write(answers, answer.data(), length) != static_cast<ssize_t>(length)) {
        break;
      }
    }
    sqlite3_close(db);
    _exit(0);
  }

  pid_t pid_ = 0;
  int requests_ = -1;
  int answers_ = -1;
};

class GcCatchUp : public VersionedSql, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    VersionedSql::SetUp();
    if (GetParam().writerInAnotherProcess) {
      child_.start(path);
    } else {
      ASSERT_EQ(writer_.open(path), SQLITE_OK);
    }
  }

  // Runs the other writer's statements, on a connection of this process or of the child process.
  void otherWriter(const std::string& sql) {
    ASSERT_EQ(GetParam().writerInAnotherProcess ? child_.exec(sql) : writer_.exec(sql), "") << sql;
  }

  Connection writer_;
  ChildConnection child_;
};

// c0 writes, c1 reads, c0 writes again, c1 collects (vask_gc() or VACUUM), reads and writes: c1 sees the second write
// and its own write goes on top of it. When c0 collected first, in another process, the trees of
// c1's old view are gone from the file c1's collection adopts: a write on that view would commit a
// catalog naming them, and the file would no longer read.
TEST_P(GcCatchUp, CollectingConnectionWritesOnTopOfOtherCommits) {
  const std::string table = GetParam().table;
  otherWriter("CREATE TABLE t(x INTEGER PRIMARY KEY, y); CREATE TABLE u(x INTEGER PRIMARY KEY, y);"
              "INSERT INTO t VALUES(1, 1); INSERT INTO u VALUES(1, 'u')");
  Connection collector(path);
  ASSERT_EQ(collector.text("SELECT group_concat(x) FROM t"), "1");
  ASSERT_EQ(collector.text("SELECT group_concat(x) FROM u"), "1");
  otherWriter("INSERT INTO " + table + " VALUES(2, 2)" + (GetParam().writerCollects ? "; SELECT vask_gc()" : ""));

  ASSERT_EQ(collector.exec(GetParam().collect), "");
  EXPECT_EQ(collector.text("SELECT group_concat(x) FROM " + table), "1,2");
  ASSERT_EQ(collector.exec("INSERT INTO t VALUES(3, 3)"), "");

  Connection fresh(path);
  EXPECT_EQ(fresh.text("SELECT group_concat(x) FROM t"), table == "t" ? "1,2,3" : "1,3");
  EXPECT_EQ(fresh.text("SELECT group_concat(x) FROM u"), table == "u" ? "1,2" : "1");
  EXPECT_EQ(fresh.text("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Writers, GcCatchUp,
                         ::testing::Values(Case{"SameProcessSameTable", false, "t", false, "SELECT vask_gc()"},
                                           Case{"SameProcessOtherTable", false, "u", false, "SELECT vask_gc()"},
                                           Case{"OtherProcessSameTable", true, "t", false, "SELECT vask_gc()"},
                                           Case{"OtherProcessOtherTable", true, "u", false, "SELECT vask_gc()"},
                                           Case{"SameProcessCollectedFirst", false, "u", true, "SELECT vask_gc()"},
                                           Case{"OtherProcessCollectedFirst", true, "u", true, "SELECT vask_gc()"},
                                           Case{"SameProcessVacuum", false, "u", false, "VACUUM"},
                                           Case{"OtherProcessCollectedFirstVacuum", true, "u", true, "VACUUM"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
