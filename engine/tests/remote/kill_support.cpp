#include "kill_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "vc_sql_fixture.h"

namespace {

[[noreturn]] void runAndExit(const std::string& path, const std::string& sql, int started) {
  SqlDb db(path);
  sqlite3_busy_timeout(db.get(), 2000);
  const char ran = 'r';
  if (write(started, &ran, 1) != 1) _exit(2);
  const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
  _exit(rc == SQLITE_OK ? 0 : 1);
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
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t pid = fork();
  if (pid == 0) runAndExit(path, sql, started[1]);
  close(started[1]);
  char ran = 0;
  EXPECT_EQ(read(started[0], &ran, 1), 1);
  close(started[0]);
  std::this_thread::sleep_for(std::chrono::microseconds(random() % (took.count() * 5 / 4 + 1)));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
