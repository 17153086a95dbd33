// Processes that commit, reset, clean, branch, tag, switch branches and restore tables on one file
// at random are killed (SIGKILL) at random moments; every time, a fresh connection finds the file
// whole: an intact database, a history that reads to its first commit, branches and tags that
// resolve to loadable commits, and on every branch tables it can read. A few rounds run in CI; VASKMERE_STRESS_ROUNDS sets more by hand.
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

namespace {

using Rows = std::vector<std::string>;

int roundsToRun() {
  const char* text = std::getenv("VASKMERE_STRESS_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 4;
}

// One random command of a worker; its result does not matter.
std::string randomCommand(std::mt19937& random, int worker) {
  const std::string n = std::to_string(random() % 1000);
  const std::string own = "w" + std::to_string(worker) + "_" + n;
  switch (random() % 14) {
    case 0:
    case 1:
      return "INSERT INTO t(v) VALUES('" + own + "'); SELECT vask_commit('-Am', '" + own + "');";
    case 2:
      return "SELECT vask_reset('--hard', 'HEAD~1');";
    case 3:
      return "SELECT vask_reset('--soft', 'HEAD~1');";
    case 4:
      return "UPDATE t SET v = '" + own +
             "' WHERE id IN (SELECT id FROM t LIMIT 1); SELECT vask_add('t'); "
             "SELECT vask_reset();";
    case 5:
      return "CREATE TABLE IF NOT EXISTS loose_" + own + "(x); SELECT vask_clean();";
    case 6:
      return "SELECT vask_branch('b_" + own + "');";
    case 7:
      return "SELECT vask_branch('-D', (SELECT name FROM vask_branches WHERE name LIKE 'b\\_%' ESCAPE '\\' LIMIT 1));";
    case 8:
      return "SELECT vask_tag('t_" + own + "', 'HEAD~1');";
    case 9:
      return "BEGIN; INSERT INTO t(v) VALUES('" + own + "'); SELECT vask_reset('--hard'); COMMIT;";
    case 11:
      return "INSERT INTO t(v) VALUES('" + own +
             "'); SELECT vask_checkout((SELECT name FROM vask_branches ORDER BY random() LIMIT 1));";
    case 12:
      return "UPDATE t SET v = '" + own + "' WHERE id IN (SELECT id FROM t LIMIT 1); SELECT vask_checkout('-b', 'c_" +
             own + "');";
    case 13:
      return "UPDATE t SET v = '" + own + "'; SELECT vask_checkout('t');";
    default:
      return "SELECT vask_branch('-m', (SELECT name FROM vask_branches WHERE name LIKE 'b\\_%' ESCAPE '\\' LIMIT 1), "
             "'m_" +
             own + "');";
  }
}

// Runs random commands until killed; tells the parent through `started` once the first few ran, so
// every kill lands in the middle of the work however slowly the process came up.
[[noreturn]] void work(const std::string& path, int worker, unsigned seed, int started) {
  std::mt19937 random(seed);
  {
    SqlDb db(path);
    sqlite3_busy_timeout(db.get(), 2000);
    for (int i = 0; i < 100000; ++i) {
      (void)sqlite3_exec(db.get(), randomCommand(random, worker).c_str(), nullptr, nullptr, nullptr);
      if (sqlite3_get_autocommit(db.get()) == 0) (void)sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      const char ran = 'r';
      if (i == 10 && write(started, &ran, 1) != 1) _exit(1);
    }
  }
  _exit(0);
}

void expectWhole(const std::string& path, int round) {
  SqlDb db(path);
  EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << "round " << round;
  const Rows log = db.rows("SELECT commit_hash FROM vask_log");
  ASSERT_FALSE(log.empty()) << "round " << round;
  EXPECT_EQ(log.back().size(), 40u) << "round " << round << ": " << log.back();
  EXPECT_EQ(db.value("SELECT vask_hashof('HEAD')"), log.front()) << "round " << round;
  for (const std::string& row : db.rows("SELECT name, hash FROM vask_branches")) {
    const std::string name = row.substr(0, row.find('|'));
    EXPECT_EQ(db.value("SELECT message IS NOT NULL FROM vask_log WHERE revision = '" + name + "' LIMIT 1"), "1")
        << "round " << round << ": branch " << row;
  }
  for (const std::string& row : db.rows("SELECT tag_name, tag_hash FROM vask_tags")) {
    EXPECT_EQ(row.size(), row.find('|') + 41) << "round " << round << ": tag " << row;
  }
  EXPECT_EQ(db.error("SELECT name, dirty FROM vask_branches"), "") << "round " << round;
  // A soft reset to the first commit makes t untracked, and vask_clean may drop it: every table
  // there is must read, on every branch with the work it kept.
  for (const std::string& branch : db.rows("SELECT name FROM vask_branches")) {
    EXPECT_EQ(db.error("SELECT vask_checkout('" + branch + "')"), "") << "round " << round << ": branch " << branch;
    for (const std::string& table : db.rows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
      EXPECT_EQ(db.error("SELECT count(*) FROM \"" + table + "\""), "")
          << "round " << round << ": " << branch << "." << table;
    }
    EXPECT_EQ(db.error("SELECT count(*) FROM vask_status"), "") << "round " << round << ": " << branch;
    EXPECT_EQ(db.error("SELECT vask_hashof_db()"), "") << "round " << round << ": " << branch;
  }
}

TEST(ResetKill, KilledWorkersLeaveTheFileWhole) {
  TempFolder folder;
  const std::string path = folder.file("killed.db");
  {
    SqlDb db(path);
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t(v) VALUES('a');"
        "SELECT vask_commit('-Am', 'c1'); INSERT INTO t(v) VALUES('b'); SELECT vask_commit('-Am', 'c2');");
  }
  std::mt19937 random(20261214);
  const int rounds = roundsToRun();
  for (int round = 0; round < rounds; ++round) {
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    std::vector<pid_t> workers;
    for (int worker = 0; worker < 3; ++worker) {
      const pid_t pid = fork();
      if (pid == 0) work(path, worker, static_cast<unsigned>(random()), started[1]);
      workers.push_back(pid);
    }
    close(started[1]);
    char ran = 0;
    size_t running = 0;
    while (running < workers.size() && read(started[0], &ran, 1) == 1) ++running;
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    for (pid_t pid : workers) kill(pid, SIGKILL);
    for (pid_t pid : workers) waitpid(pid, nullptr, 0);
    ASSERT_EQ(running, workers.size()) << "round " << round << ": a worker ended before it ran its commands";
    expectWhole(path, round);
    if (HasFailure()) return;
  }
}

}  // namespace
