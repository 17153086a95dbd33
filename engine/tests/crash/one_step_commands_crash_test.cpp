// Version-control commands that move a branch reach the disk in one step: a power loss while one runs
// leaves the library as it was before the command or as the command left it, never half-way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash_check.h"
#include "recorded_library.h"
#include "store_fixture.h"
#include "support/query_rows.h"

namespace {

class OneStepCommandCrash : public ::testing::Test {
 protected:
  // Runs the statements as one operation that must succeed.
  void step(sqlite3* db, const std::string& sql) {
    library.operation(sql, [&] {
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    });
  }

  // Runs the command as the last operation and checks the power losses during it. Keeping or losing
  // everything not yet synced shows each state that reached the disk.
  void expectOneStep(sqlite3* db, const std::string& command) {
    const size_t first = library.run().operations.size();
    step(db, command);
    const crash::RecordedRun run = library.run();
    for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
    crash::CrashCheckSettings settings;
    settings.drawsPerPoint = 0;
    settings.loseEntries = false;
    settings.firstOperation = first;
    const crash::CrashCheckReport report = crash::checkPowerLosses(run, settings);
    EXPECT_EQ(report.failed, 0) << report.text();
  }

  // Runs the statements on the library outside the recorded one that clones and fetches take from.
  void runOnRemote(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(remotePath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // That library with a table t whose row 'one' is its first commit.
  void makeRemote() {
    runOnRemote("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'one');"
                "SELECT vask_commit('-Am', 'one')");
  }

  std::string remotePath() const { return elsewhere_.file("source.vaskmere"); }

  sqlite3* open() {
    sqlite3* db = nullptr;
    library.operation("open", [&] { db = library.connect(); });
    return db;
  }

  crash::RecordedLibrary library;
  TempDir elsewhere_;
};

// After a hard reset the connection reads its schema again while the merge runs; a statement ending
// there must not make the merged tables durable on the old head.
TEST_F(OneStepCommandCrash, FastForwardMerge) {
  sqlite3* db = open();
  step(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  step(db, "SELECT vask_commit('-Am', 'table')");
  step(db, "INSERT INTO t VALUES (1, 'one')");
  step(db, "SELECT vask_commit('-Am', 'one')");
  step(db, "SELECT vask_branch('feature')");
  step(db, "SELECT vask_checkout('feature')");
  step(db, "INSERT INTO t VALUES (2, 'two')");
  step(db, "SELECT vask_commit('-Am', 'two')");
  step(db, "SELECT vask_checkout('main')");
  step(db, "SELECT vask_reset('--hard', 'HEAD~1')");

  expectOneStep(db, "SELECT vask_merge('feature')");
  EXPECT_EQ(rowsOf(db, "SELECT v FROM t ORDER BY id"), (std::vector<std::string>{"one", "two"}));
}

// The switch to a new branch stores the branch left, bringing it back when another connection
// deleted it; the new branch must not reach the disk without it.
TEST_F(OneStepCommandCrash, CheckoutOfANewBranch) {
  sqlite3* db = open();
  sqlite3* other = nullptr;
  library.operation("open another", [&] { other = library.connect(); });
  step(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  step(db, "SELECT vask_commit('-Am', 'table')");
  step(db, "SELECT vask_checkout('-b', 'work')");
  step(other, "SELECT vask_branch('-D', 'work')");

  expectOneStep(db, "SELECT vask_checkout('-b', 'next')");
  EXPECT_EQ(rowsOf(db, "SELECT name FROM vask_branches ORDER BY name"),
            (std::vector<std::string>{"main", "next", "work"}));
}

// A clone into the new library: its chunks, refs, "origin" and working tables reach the disk
// together, so a power loss leaves the new library or the whole clone.
TEST_F(OneStepCommandCrash, CloneIntoANewLibrary) {
  makeRemote();
  runOnRemote("SELECT vask_branch('side')");
  sqlite3* db = open();

  expectOneStep(db, "SELECT vask_clone('file://" + remotePath() + "')");
  EXPECT_EQ(rowsOf(db, "SELECT v FROM t"), (std::vector<std::string>{"one"}));
  EXPECT_EQ(rowsOf(db, "SELECT name FROM vask_remotes"), (std::vector<std::string>{"origin"}));
}

// A fetch into a clone: the chunks received and the tracking entry that keeps them reach the disk in
// one commit, so a power loss leaves the entry where it was or at the fetched commit with its rows.
TEST_F(OneStepCommandCrash, FetchIntoAClone) {
  makeRemote();
  sqlite3* db = open();
  step(db, "SELECT vask_clone('file://" + remotePath() + "')");
  runOnRemote("INSERT INTO t VALUES (2, 'two'); SELECT vask_commit('-Am', 'two')");

  expectOneStep(db, "SELECT vask_fetch('origin', 'main')");
  step(db, "SELECT vask_merge('origin/main')");
  EXPECT_EQ(rowsOf(db, "SELECT v FROM t ORDER BY id"), (std::vector<std::string>{"one", "two"}));
}

// A hard reset keeps the tables never committed; the moved branch and the kept tables reach the
// disk together.
class HardResetCrash : public OneStepCommandCrash, public ::testing::WithParamInterface<const char*> {};

TEST_P(HardResetCrash, KeepsAnUntrackedTable) {
  sqlite3* db = open();
  step(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  step(db, "SELECT vask_commit('-Am', 'first')");
  step(db, "INSERT INTO t VALUES (1, 'one')");
  step(db, "SELECT vask_commit('-Am', 'one')");
  step(db, "INSERT INTO t VALUES (2, 'two')");
  step(db, "CREATE TABLE u(x)");

  expectOneStep(db, GetParam());
  EXPECT_EQ(rowsOf(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"t", "u"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, HardResetCrash,
                         ::testing::Values("SELECT vask_reset('--hard')", "SELECT vask_reset('--hard', 'HEAD~1')"));

}  // namespace
