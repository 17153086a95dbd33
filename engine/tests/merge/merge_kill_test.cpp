// A process running a merge or a cherry-pick is killed (SIGKILL) at a random moment; every time a
// fresh connection finds either the old head with the old tables and nothing uncommitted, or the
// finished result, and an intact database. A few rounds run in CI; VASKMERE_MERGE_KILL_ROUNDS sets
// more by hand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace merge_kill_test {
namespace {

using Rows = std::vector<std::string>;

int roundsToRun() {
  const char* text = std::getenv("VASKMERE_MERGE_KILL_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 6;
}

const Rows kOldRows{"1|A1|b1", "2|a2|b2"};
const Rows kFinishedRows{"1|A1|b1", "2|a2|b2", "3|a3|z"};

// Both sides changed disjoint rows, so the merge commits and a pick of feature's commit applies.
void prepare(const std::string& path) {
  SqlDb db(path);
  db.exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT); CREATE INDEX t_b ON t(b);"
      "INSERT INTO t VALUES(1, 'a1', 'b1'), (2, 'a2', 'b2'); SELECT vask_commit('-Am', 'base');"
      "SELECT vask_branch('feature'); UPDATE t SET a = 'A1' WHERE id = 1; SELECT vask_commit('-am', 'main');"
      "SELECT vask_checkout('feature'); INSERT INTO t VALUES(3, 'a3', 'z'); SELECT vask_commit('-am', 'feature');"
      "SELECT vask_checkout('main');");
}

std::string headOf(const SqlDb& db, const std::string& branch) {
  return db.value("SELECT hash FROM vask_branches WHERE name = '" + branch + "'");
}

// Opens the file, tells the parent, runs the call until killed or done.
[[noreturn]] void run(const std::string& path, const std::string& call, int ready) {
  {
    SqlDb db(path);
    const char go = 'g';
    if (write(ready, &go, 1) != 1) _exit(1);
    (void)sqlite3_exec(db.get(), call.c_str(), nullptr, nullptr, nullptr);
  }
  _exit(0);
}

struct Command {
  const char* name;
  const char* call;
  bool twoParents;
};

void expectOldOrFinished(const std::string& path, const std::string& oldHead, const std::string& feature,
                         const Command& command, int round, int* finished) {
  SqlDb db(path);
  const std::string where = std::string(command.name) + " round " + std::to_string(round);
  EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << where;
  const std::string head = headOf(db, "main");
  const Rows rows = db.rows("SELECT * FROM t ORDER BY id");
  if (head == oldHead) {
    EXPECT_EQ(rows, kOldRows) << where;
    EXPECT_EQ(db.rows("SELECT * FROM vask_status"), Rows{}) << where;
    EXPECT_EQ(db.value("SELECT is_merging FROM vask_merge_status"), "0") << where;
    return;
  }
  ++*finished;
  EXPECT_EQ(rows, kFinishedRows) << where;
  const Rows parents =
      db.rows("SELECT parent_hash FROM vask_commit_ancestors WHERE commit_hash = '" + head + "' ORDER BY parent_index");
  const Rows expected = command.twoParents ? Rows{oldHead, feature} : Rows{oldHead};
  EXPECT_EQ(parents, expected) << where;
  EXPECT_EQ(db.value("SELECT id FROM t INDEXED BY t_b WHERE b = 'z'"), "3") << where;
}

class MergeKill : public ::testing::TestWithParam<Command> {};

TEST_P(MergeKill, EveryKillLeavesTheOldStateOrTheFinishedOne) {
  const Command& command = GetParam();
  TempFolder folder;
  // How long the call takes whole, so that kills spread over all of it.
  const std::string timed = folder.file("timed.db");
  prepare(timed);
  const auto start = std::chrono::steady_clock::now();
  {
    SqlDb db(timed);
    ASSERT_EQ(db.error(command.call), "");
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261214);
  int finished = 0;
  const int rounds = roundsToRun();
  for (int round = 0; round < rounds; ++round) {
    const std::string path = folder.file("round" + std::to_string(round) + ".db");
    prepare(path);
    std::string oldHead;
    std::string feature;
    {
      SqlDb db(path);
      oldHead = headOf(db, "main");
      feature = headOf(db, "feature");
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) run(path, command.call, ready[1]);
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (2 * whole.count() + 1)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    expectOldOrFinished(path, oldHead, feature, command, round, &finished);
    if (HasFailure()) return;
  }
  RecordProperty("finished", finished);
}

INSTANTIATE_TEST_SUITE_P(MergeAndPick, MergeKill,
                         ::testing::Values(Command{"merge", "SELECT vask_merge('feature')", true},
                                           Command{"pick", "SELECT vask_cherry_pick('feature')", false}),
                         [](const ::testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace merge_kill_test
