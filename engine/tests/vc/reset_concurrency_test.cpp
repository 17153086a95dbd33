// Resets and branch renames with other connections and another process on the same file: a reset
// from a head another connection moved is a conflict and moves nothing; after a hard reset the
// others see its target at their next statement and commit on top of it; a reset waits for another
// writer's transaction through the busy handler, never leaving half of itself behind; renaming the
// branch another connection sits on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/release_on_first_wait.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

constexpr const char* kResetConflict =
    "error: reset conflict: another connection moved this branch. Please retry your transaction.";
constexpr const char* kHeadAndRows =
    "SELECT vask_hashof('HEAD') || ':' || (SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id))";

class ResetConcurrency : public ::testing::Test {
 protected:
  void SetUp() override { commitTwoRows(a); }
  std::string path() const { return folder.file("shared.db"); }

  static void commitTwoRows(const SqlDb& db) {
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
        "INSERT INTO t VALUES(1, 'one'); SELECT vask_commit('-Am', 'c1');"
        "INSERT INTO t VALUES(2, 'two'); SELECT vask_commit('-Am', 'c2');");
  }

  TempFolder folder;
  SqlDb a{folder.file("shared.db")};
};

TEST_F(ResetConcurrency, AHeadMovedByAnotherConnectionIsAConflict) {
  SqlDb b(path());
  EXPECT_EQ(b.value("SELECT count(*) FROM t"), "2");
  a.exec("INSERT INTO t VALUES(3, 'three'); SELECT vask_commit('-Am', 'c3');");
  const std::string c3 = a.value("SELECT vask_hashof('HEAD')");
  EXPECT_EQ(b.value("SELECT vask_reset('--hard', 'HEAD~1')"), kResetConflict);
  SqlDb fresh(path());
  EXPECT_EQ(fresh.value(kHeadAndRows), c3 + ":1,2,3");
  // The retry starts from the head the failed call caught up with.
  EXPECT_EQ(b.value("SELECT vask_reset('--hard', 'HEAD~1')"), "0");
  const std::string c2 = b.value("SELECT vask_hashof('HEAD')");
  EXPECT_EQ(a.value("SELECT vask_hashof('" + c3 + "~1')"), c2);
  EXPECT_EQ(fresh.value(kHeadAndRows), c2 + ":1,2");
}

// The conflict inside the caller's transaction asks for a retry: once that transaction has ended,
// however it ended, the first retry starts from the head the other connection moved to.
TEST_F(ResetConcurrency, TheFirstRetryAfterTheTransactionEndsSucceeds) {
  const struct {
    const char* begin;
    const char* ending;  // empty: the failed reset already committed the savepoint transaction
  } cases[] = {{"BEGIN", "ROLLBACK"}, {"BEGIN", "COMMIT"}, {"SAVEPOINT s", ""}};
  for (const auto& c : cases) {
    const std::string label = std::string(c.begin) + " ... " + c.ending;
    const std::string file = folder.file("retry-" + std::to_string(&c - cases) + ".db");
    SqlDb owner(file);
    commitTwoRows(owner);
    SqlDb b(file);
    b.exec(c.begin);
    EXPECT_EQ(b.value("SELECT count(*) FROM t"), "2") << label;
    owner.exec("INSERT INTO t VALUES(3, 'three'); SELECT vask_commit('-Am', 'c3');");
    const std::string c2 = owner.value("SELECT vask_hashof('HEAD~1')");
    EXPECT_EQ(b.value("SELECT vask_reset('--hard', 'HEAD~1')"), kResetConflict) << label;
    b.exec(c.ending);
    EXPECT_EQ(b.value("SELECT vask_reset('--hard', 'HEAD~1')"), "0") << label;
    EXPECT_EQ(b.value(kHeadAndRows), c2 + ":1,2") << label;
    SqlDb fresh(file);
    EXPECT_EQ(fresh.value(kHeadAndRows), c2 + ":1,2") << label;
  }
}

// A table another connection created (and never committed) is in the branch's stored working set:
// the hard reset works on that set, so the table survives it.
TEST_F(ResetConcurrency, AHardResetKeepsAnotherConnectionsNewTable) {
  SqlDb b(path());
  b.exec("CREATE TABLE fresh(x); INSERT INTO fresh VALUES('from b');");
  EXPECT_EQ(a.value("SELECT vask_reset('--hard', 'HEAD~1')"), "0");
  EXPECT_EQ(a.value("SELECT x FROM fresh"), "from b");
  EXPECT_EQ(a.rows("SELECT id FROM t"), Rows{"1"});
  SqlDb fresh(path());
  EXPECT_EQ(fresh.value("SELECT x FROM fresh"), "from b");
  EXPECT_EQ(b.value("SELECT x FROM fresh"), "from b");
}

// Runs `query` in a child process on its own connection: opened (and read once) before the parent
// is told to go on, run again after the parent's signal; the child's answer comes back.
class ChildReader {
 public:
  ChildReader(const std::string& path, const std::string& query) {
    if (pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) runChild(path, query);
    // The answer ends when the child's write end closes: the parent keeps none of its own.
    close(toParent_[1]);
    close(toChild_[0]);
    toParent_[1] = toChild_[0] = -1;
    char ready = 0;
    if (read(toParent_[0], &ready, 1) != 1) pid_ = -1;
  }
  ~ChildReader() {
    for (int fd : {toChild_[0], toChild_[1], toParent_[0], toParent_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  // Lets the child run its query and returns its answer.
  std::string answer() {
    if (pid_ <= 0) return "no child";
    const char go = 'g';
    if (write(toChild_[1], &go, 1) != 1) return "no signal";
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(toParent_[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid_, &status, 0);
    return text;
  }

 private:
  [[noreturn]] void runChild(const std::string& path, const std::string& query) {
    close(toParent_[0]);
    std::string answer;
    {
      SqlDb db(path);
      (void)db.value(query);
      const char ready = 'r';
      char go = 0;
      if (write(toParent_[1], &ready, 1) == 1 && read(toChild_[0], &go, 1) == 1) answer = db.value(query);
    }
    if (write(toParent_[1], answer.data(), answer.size()) < 0) _exit(1);
    _exit(0);
  }

  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST_F(ResetConcurrency, OthersSeeTheHardResetTargetAndCommitOnIt) {
  SqlDb b(path());
  EXPECT_EQ(b.value("SELECT count(*) FROM t"), "2");
  ChildReader child(path(), kHeadAndRows);
  const std::string c1 = a.value("SELECT vask_hashof('HEAD~1')");
  EXPECT_EQ(a.value("SELECT vask_reset('--hard', 'HEAD~1')"), "0");
  EXPECT_EQ(b.value(kHeadAndRows), c1 + ":1");
  EXPECT_EQ(child.answer(), c1 + ":1");
  b.exec("INSERT INTO t VALUES(5, 'five')");
  const std::string next = b.value("SELECT vask_commit('-Am', 'on the target')");
  ASSERT_EQ(next.size(), 40u) << next;
  EXPECT_EQ(b.value("SELECT vask_hashof('HEAD~1')"), c1);
  EXPECT_EQ(a.value(kHeadAndRows), next + ":1,5");
}

// Another connection holds BEGIN IMMEDIATE and commits while the reset waits for it through the
// busy handler: the reset then goes on from the committed rows; the file never shows half of it.
TEST_F(ResetConcurrency, AResetWaitsForAnotherWritersTransaction) {
  SqlDb b(path());
  const std::string c1 = a.value("SELECT vask_hashof('HEAD~1')");
  b.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(3, 'three');");
  ReleaseOnFirstWait commitB(a.get(), [&b] { b.exec("COMMIT"); });
  const std::string result = a.value("SELECT vask_reset('--hard', 'HEAD~1')");
  EXPECT_EQ(commitB.waits(), 1);
  SqlDb fresh(path());
  EXPECT_EQ(result, "0");
  EXPECT_EQ(fresh.value(kHeadAndRows), c1 + ":1");
  EXPECT_EQ(a.value(kHeadAndRows), fresh.value(kHeadAndRows));
}

// The branch another connection sits on is renamed: that connection keeps reading the tables it
// had, and its writes are refused (its branch no longer exists), so nothing of it lands anywhere;
// the renamed branch keeps the work moved with it, and a new connection opens on it.
TEST_F(ResetConcurrency, RenamingTheBranchAnotherConnectionSitsOn) {
  SqlDb b(path());
  EXPECT_EQ(b.value("SELECT count(*) FROM t"), "2");
  a.exec("INSERT INTO t VALUES(3, 'uncommitted')");
  const std::string c2 = a.value("SELECT vask_hashof('HEAD')");
  EXPECT_EQ(a.value("SELECT vask_branch('-m', 'main', 'trunk')"), "0");
  EXPECT_EQ(b.value("SELECT active_branch()"), "main");
  EXPECT_EQ(b.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"}));
  EXPECT_EQ(b.error("INSERT INTO t VALUES(4, 'b')"), "database is locked");
  EXPECT_EQ(b.value("SELECT vask_commit('-Am', 'b')"),
            "error: nothing to commit, working tree clean (use vask_add to stage changes)");
  SqlDb fresh(path());
  EXPECT_EQ(fresh.value("SELECT active_branch()"), "trunk");
  EXPECT_EQ(fresh.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2", "3"}));
  EXPECT_EQ(fresh.rows("SELECT name, hash, dirty FROM vask_branches"), Rows{"trunk|" + c2 + "|1"});
}

}  // namespace
