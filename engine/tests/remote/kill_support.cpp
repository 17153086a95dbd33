/*
 * Runs one SQL statement in a forked child, which the parent either times to its end or kills. The
 * child sends a byte through a pipe once the file is open, so both clocks leave out process start
 * and opening. A time measured this way can then bound the random delay before a kill.
 */
#include "kill_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "vc_sql_fixture.h"

namespace {

// Leaves through _exit, so the exit handlers and buffered output inherited from the test process
// do not run twice.
[[noreturn]] void runAndExit(const std::string& path, const std::string& sql, int started) {
  SqlDb db(path);
  sqlite3_busy_timeout(db.get(), 2000);
  const char ran = 'r';
  if (write(started, &ran, 1) != 1) _exit(2);
  const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
  _exit(rc == SQLITE_OK ? 0 : 1);
}

// Starts the child and returns once it has opened the file; -1 when the fork failed.
pid_t startChild(const std::string& path, const std::string& sql) {
  int started[2];
  if (pipe(started) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) runAndExit(path, sql, started[1]);
  // Without this close, a child that died before writing would leave the read below waiting
  // forever instead of seeing end of file.
  close(started[1]);
  char ran = 0;
  EXPECT_EQ(read(started[0], &ran, 1), 1);
  close(started[0]);
  return pid;
}

}  // namespace

int fromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

Rows refsOf(const std::string& path) {
  SqlDb db(path);
  Rows refs = db.rows("SELECT 'branch ' || name || ' ' || hash FROM vask_branches ORDER BY name");
  for (const std::string& row : db.rows("SELECT 'tracking ' || name || ' ' || hash FROM vask_remote_branches")) {
    refs.push_back(row);
  }
  for (const std::string& row : db.rows("SELECT 'remote ' || name || ' ' || url FROM vask_remotes")) {
    refs.push_back(row);
  }
  return refs;
}

void runAndKill(const std::string& path, const std::string& sql, std::chrono::microseconds took,
                std::mt19937& random) {
  const pid_t pid = startChild(path, sql);
  ASSERT_GT(pid, 0);
  // With took at 8000 microseconds the delay is 0 to 10000, so some kills come after the statement
  // is done.
  std::this_thread::sleep_for(std::chrono::microseconds(random() % (took.count() * 5 / 4 + 1)));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::chrono::microseconds timeInChild(const std::string& path, const std::string& sql) {
  const pid_t pid = startChild(path, sql);
  EXPECT_GT(pid, 0);
  // waitpid(-1) would wait for any child.
  if (pid <= 0) return std::chrono::microseconds(0);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}
