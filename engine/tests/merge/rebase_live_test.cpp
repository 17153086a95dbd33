// A rebase running in a child process is held still at each statement it prepares in turn (an
// authorizer that waits for this process), and at each such moment this process, on the same
// branch, starts rebases of its own. While the child's working branch exists they never take it
// over: they are refused, and the child's rebase then ends as if it had been alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rebase_fixture.h"

namespace {

using Rows = std::vector<std::string>;

const std::string kDone = "Successfully rebased and updated refs/heads/feature";

// The child's side: which statement to stop at and the two pipe ends to talk through.
struct Pause {
  int stopAt = 0;
  int prepared = 0;
  int paused = -1;  // written once when stopped
  int resume = -1;  // read to go on
};

bool isStatement(int action) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_PRAGMA:
      return true;
    default:
      return false;
  }
}

int pauseAtNthStatement(void* context, int action, const char*, const char*, const char*, const char*) {
  auto* pause = static_cast<Pause*>(context);
  if (!isStatement(action) || ++pause->prepared != pause->stopAt) return SQLITE_OK;
  char byte = 'p';
  if (write(pause->paused, &byte, 1) != 1 || read(pause->resume, &byte, 1) != 1) _exit(3);
  return SQLITE_OK;
}

// In the child: the rebase of the given form, stopped at its stopAt-th statement; exit 0 when it
// succeeded.
[[noreturn]] void rebaseWithPause(const std::string& path, bool interactive, Pause pause) {
  int status = 1;
  {
    SqlDb db(path);
    if (db.error("SELECT vask_checkout('feature')").empty() &&
        (!interactive || db.error("SELECT vask_rebase('-i', 'main')").empty())) {
      sqlite3_set_authorizer(db.get(), pauseAtNthStatement, &pause);
      const char* call = interactive ? "SELECT vask_rebase('--continue')" : "SELECT vask_rebase('main')";
      const std::string result = db.value(call);
      sqlite3_set_authorizer(db.get(), nullptr, nullptr);
      if (result == kDone) status = 0;
    }
  }
  _exit(status);
}

// A process of its own, on the branch before the rebase starts: at each 't' it tries a linear and
// an interactive rebase of the branch when the working branch exists and answers what it saw
// (nothing when there was no working branch); 'q' ends it.
struct Third {
  pid_t pid = -1;
  int command = -1;
  int answer = -1;
  bool ready = false;
};

std::string readLine(int fd) {
  std::string line;
  char byte = 0;
  while (read(fd, &byte, 1) == 1 && byte != '\n') line += byte;
  return line;
}

// Read from the file as it is now (a scan of the branches table follows other processes' commits).
std::string workingTip(const SqlDb& db) {
  const Rows tips = db.rows("SELECT hash FROM vask_branches WHERE name = 'vask_rebase_feature'");
  return tips.empty() ? "" : tips.front();
}

[[noreturn]] void serveAttempts(const std::string& path, int command, int answer) {
  SqlDb db(path);
  const bool ready = db.error("SELECT vask_checkout('feature')").empty();
  char byte = ready ? 'r' : 'x';
  if (write(answer, &byte, 1) != 1 || !ready) _exit(1);
  while (read(command, &byte, 1) == 1 && byte == 't') {
    const std::string before = workingTip(db);
    std::string seen;
    if (!before.empty()) {
      const std::string feature = db.value("SELECT vask_hashof('feature')");
      const std::string linear = db.error("SELECT vask_rebase('main')");
      const std::string started = db.value("SELECT vask_rebase('-i', 'main')");
      seen = std::string(linear.empty() ? "rebased" : "refused") + "|" +
             (started.rfind("error: ", 0) == 0 ? "start refused" : started) + "|" +
             (db.value("SELECT vask_hashof('feature')") == feature ? "" : "feature moved") + "|" +
             (workingTip(db) == before ? "" : "working branch changed");
    }
    seen += "\n";
    if (write(answer, seen.data(), seen.size()) != static_cast<ssize_t>(seen.size())) _exit(1);
  }
  _exit(0);
}

Third startThird(const std::string& path) {
  int command[2];
  int answer[2];
  if (pipe(command) != 0 || pipe(answer) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(command[1]);
    close(answer[0]);
    serveAttempts(path, command[0], answer[1]);
  }
  close(command[0]);
  close(answer[1]);
  char byte = 0;
  const bool ready = read(answer[0], &byte, 1) == 1 && byte == 'r';
  return {pid, command[1], answer[0], ready};
}

void stopThird(const Third& third) {
  const char byte = 'q';
  (void)!write(third.command, &byte, 1);
  close(third.command);
  close(third.answer);
  waitpid(third.pid, nullptr, 0);
}

TEST(LiveRebase, ARebaseStartingAlongsideNeverTakesItsWorkingBranch) {
  const std::string refused = "refused|start refused||";
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "interactive continue" : "linear");
    bool finished = false;
    for (int stopAt = 1; !finished; ++stopAt) {
      SCOPED_TRACE("stopped at statement " + std::to_string(stopAt));
      TempFolder folder;
      const std::string path = folder.file("live.db");
      { SqlDb(path).exec(kRebaseHistorySql); }
      const Third third = startThird(path);
      ASSERT_TRUE(third.ready);
      int paused[2];
      int resume[2];
      ASSERT_EQ(pipe(paused), 0);
      ASSERT_EQ(pipe(resume), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        close(paused[0]);
        close(resume[1]);
        rebaseWithPause(path, interactive, Pause{stopAt, 0, paused[1], resume[0]});
      }
      close(paused[1]);
      close(resume[0]);
      char byte = 0;
      finished = read(paused[0], &byte, 1) != 1;  // the child ended before reaching that statement
      if (!finished) {
        byte = 't';
        EXPECT_EQ(write(third.command, &byte, 1), 1);
        const std::string seen = readLine(third.answer);
        if (!seen.empty()) {
          EXPECT_EQ(seen, refused);
        }
        byte = 'g';
        EXPECT_EQ(write(resume[1], &byte, 1), 1);
      }
      close(paused[0]);
      close(resume[1]);
      int status = 0;
      waitpid(pid, &status, 0);
      stopThird(third);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's rebase failed";
      SqlDb after(path);
      EXPECT_EQ(after.rows("SELECT message FROM vask_log WHERE revision = 'feature'"),
                (Rows{"m2", "m1", "on main", "base", "Initialize data repository"}));
      EXPECT_EQ(after.rows("SELECT name FROM vask_branches ORDER BY name"), (Rows{"feature", "main"}));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
