// Processes running linear and interactive rebases of one branch are killed (SIGKILL) at random
// moments; every time a fresh connection finds the file whole and the branch either where it was
// or fully rebased, never in between, and a linear rebase of the branch from its old head then
// succeeds, whatever working branch the killed one left. A few rounds run in CI;
// VASKMERE_STRESS_ROUNDS sets more by hand.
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

#include "rebase_fixture.h"

namespace {

using Rows = std::vector<std::string>;

int roundsToRun() {
  const char* text = std::getenv("VASKMERE_STRESS_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 4;
}

const Rows kOldLog{"m2", "m1", "base", "Initialize data repository"};
const Rows kLinearLog{"m2", "m1", "on main", "base", "Initialize data repository"};
const Rows kSquashedLog{"m1\n\nm2", "on main", "base", "Initialize data repository"};
const Rows kOldRows{"1|a1|b1", "2|a2|f2", "3|a3|z"};
const Rows kRebasedRows{"1|main|b1", "2|a2|f2", "3|a3|z"};

// Rebases the branch again and again, from its old head each time, until killed; tells the parent
// through `started` once the first round ran.
[[noreturn]] void rebaseForever(const std::string& path, const std::string& oldHead, unsigned seed, int started) {
  std::mt19937 random(seed);
  {
    SqlDb db(path);
    sqlite3_busy_timeout(db.get(), 2000);
    for (int i = 0; i < 100000; ++i) {
      for (const char* step : {"SELECT vask_rebase('--abort')", "SELECT vask_checkout('feature')"}) {
        (void)sqlite3_exec(db.get(), step, nullptr, nullptr, nullptr);
      }
      (void)sqlite3_exec(db.get(), ("SELECT vask_reset('--hard', '" + oldHead + "')").c_str(), nullptr, nullptr,
                         nullptr);
      if (random() % 2 == 0) {
        (void)sqlite3_exec(db.get(), "SELECT vask_rebase('main')", nullptr, nullptr, nullptr);
      } else {
        (void)sqlite3_exec(db.get(),
                           "SELECT vask_rebase('-i', 'main'); UPDATE vask_rebase SET action = 'squash' WHERE "
                           "rebase_order = 2; SELECT vask_rebase('--continue');",
                           nullptr, nullptr, nullptr);
      }
      if (sqlite3_get_autocommit(db.get()) == 0) (void)sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      const char ran = 'r';
      if (i == 1 && write(started, &ran, 1) != 1) _exit(1);
    }
  }
  _exit(0);
}

void expectOldOrFinished(const std::string& path, const std::string& mainTip, int round) {
  SqlDb db(path);
  EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << "round " << round;
  EXPECT_EQ(db.value("SELECT vask_hashof('main')"), mainTip) << "round " << round;
  const Rows log = db.rows("SELECT message FROM vask_log WHERE revision = 'feature'");
  EXPECT_TRUE(log == kOldLog || log == kLinearLog || log == kSquashedLog) << "round " << round << ": " << log.front();
  // A rebase left in progress is given up; the branch must then read as one of the two states.
  (void)db.error("SELECT vask_rebase('--abort')");
  EXPECT_EQ(db.error("SELECT vask_checkout('feature')"), "") << "round " << round;
  const Rows rows = db.rows("SELECT * FROM t ORDER BY id");
  EXPECT_EQ(rows, log == kOldLog ? kOldRows : kRebasedRows) << "round " << round;
  EXPECT_EQ(db.rows("SELECT table_name FROM vask_status"), Rows{}) << "round " << round;
  EXPECT_EQ(db.value("SELECT id FROM t INDEXED BY t_b WHERE b = 'z'"), "3") << "round " << round;
}

void expectRebaseAgainSucceeds(const std::string& path, const std::string& oldHead, int round) {
  SqlDb db(path);
  ASSERT_EQ(db.error("SELECT vask_checkout('feature')"), "") << "round " << round;
  db.exec("SELECT vask_reset('--hard', '" + oldHead + "')");
  EXPECT_EQ(db.value("SELECT vask_rebase('main')"), "Successfully rebased and updated refs/heads/feature")
      << "round " << round;
  EXPECT_EQ(db.rows("SELECT message FROM vask_log WHERE revision = 'feature'"), kLinearLog) << "round " << round;
  EXPECT_EQ(db.rows("SELECT * FROM t ORDER BY id"), kRebasedRows) << "round " << round;
  EXPECT_EQ(db.rows("SELECT name FROM vask_branches ORDER BY name"), (Rows{"feature", "main"})) << "round " << round;
  EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << "round " << round;
}

TEST(RebaseKill, KilledRebasesLeaveTheBranchOldOrFinished) {
  TempFolder folder;
  const std::string path = folder.file("killed.db");
  std::string oldHead;
  std::string mainTip;
  {
    SqlDb db(path);
    db.exec(kRebaseHistorySql);
    oldHead = db.value("SELECT vask_hashof('feature')");
    mainTip = db.value("SELECT vask_hashof('main')");
  }
  std::mt19937 random(20261214);
  const int rounds = roundsToRun();
  for (int round = 0; round < rounds; ++round) {
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t pid = fork();
    if (pid == 0) rebaseForever(path, oldHead, static_cast<unsigned>(random()), started[1]);
    close(started[1]);
    char ran = 0;
    const bool running = read(started[0], &ran, 1) == 1;
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(running) << "round " << round << ": the worker ended before it rebased";
    expectOldOrFinished(path, mainTip, round);
    expectRebaseAgainSucceeds(path, oldHead, round);
    if (HasFailure()) return;
  }
}

}  // namespace
