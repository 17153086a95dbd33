// The first commit of a new versioned file, written by the open: its contents, that reopening
// writes nothing more, and that of several processes opening one new file at the same moment
// exactly one writes it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "btree/btree_kind.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

constexpr const char* kLogQuery = "SELECT commit_hash, committer, email, message FROM vask_log";

TEST(SeedOnOpen, FreshFileHasOneInitialCommit) {
  TempFolder folder;
  const std::string path = folder.file("fresh.db");
  std::vector<std::string> log;
  {
    SqlDb db(path);
    log = db.rows(kLogQuery);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(40), "|vaskmere||Initialize data repository");
    EXPECT_EQ(db.value("SELECT vask_default_branch() || vaskmere_engine() || vask_version()"), "mainprollyv0.50.2");
    EXPECT_EQ(db.value("SELECT count(*) FROM vask_commit_ancestors WHERE parent_hash IS NULL"), "1");
  }
  SqlDb reopened(path);
  EXPECT_EQ(reopened.rows(kLogQuery), log);
}

// Each child waits on the gate, so all of them open the file together, and reads its head only once
// every child has opened: by then the seed is durable, and a process that lost the race must have
// taken it (at the open, or at its next read of the file).
TEST(SeedOnOpen, ProcessesOpeningOneNewFileTogetherSeedOnce) {
  constexpr int kRounds = 4;
  constexpr int kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    TempFolder folder;
    const std::string path = folder.file("shared.db");
    int gate[2];
    int opened[2];
    int go[2];
    int heads[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(heads), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(gate[1]);
        char byte = 0;
        const bool released = read(gate[0], &byte, 1) == 0;
        vaskmereSetVersionedOpenEnabled(true);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        close(go[1]);
        const bool signalled = write(opened[1], "o", 1) == 1;
        const bool resumed = read(go[0], &byte, 1) == 0;
        sqlite3_stmt* stmt = nullptr;
        if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "SELECT commit_hash FROM vask_log", -1, &stmt, nullptr);
        // The head this process ended up with, as one line.
        std::string head = rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW
                               ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))
                               : "none";
        head += "\n";
        const bool written = write(heads[1], head.data(), head.size()) == static_cast<ssize_t>(head.size());
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        _exit(released && signalled && resumed && written && rc == SQLITE_OK ? 0 : 1);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(opened[1]);
    close(go[0]);
    close(heads[1]);
    close(gate[1]);  // releases every child at once
    char byte = 0;
    for (int i = 0; i < kProcesses; ++i) ASSERT_EQ(read(opened[0], &byte, 1), 1);
    close(opened[0]);
    close(go[1]);  // every child has opened: now they read
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    std::string seen;
    char buffer[512];
    for (ssize_t n; (n = read(heads[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
    close(heads[0]);
    SqlDb db(path);
    const auto log = db.rows(kLogQuery);
    ASSERT_EQ(log.size(), 1u) << "round " << round;
    std::string expected;
    for (int i = 0; i < kProcesses; ++i) expected += log[0].substr(0, 40) + "\n";
    EXPECT_EQ(seen, expected) << "round " << round;
    EXPECT_EQ(log[0].substr(40), "|vaskmere||Initialize data repository");
    EXPECT_EQ(db.value("SELECT count(*) FROM vask_commit_ancestors"), "1");
  }
}

}  // namespace
