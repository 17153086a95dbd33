// Child processes running vask_clone, vask_fetch or vask_push of a library that takes a while are
// killed (SIGKILL) at random moments. Every time the receiving file (for a push, the remote) opens,
// passes integrity_check and holds exactly its refs from before or from after the operation; a
// clone killed before it installed anything runs again into the same file. A few rounds run in CI;
// VASKMERE_REMOTE_KILL_ROUNDS and VASKMERE_REMOTE_KILL_ROWS set more by hand.

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kill_support.h"
#include "remote_fixture.h"

namespace {

struct Operation {
  const char* name;
  std::string target;  // the file whose refs are judged
  std::string runner;  // the file the child runs the statement on
  std::string sql;
};

class RemoteKillTest : public RemoteFiles {
 protected:
  // base: a small library; big: base plus many rows on main.
  void SetUp() override {
    library("base.vaskmere");
    auto big = open("big.vaskmere");
    ASSERT_EQ(big->value("SELECT vask_clone('" + url("base.vaskmere") + "')"), "0");
    const int rows = fromEnvironment("VASKMERE_REMOTE_KILL_ROWS", 20000);
    big->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
              ") INSERT INTO notes SELECT 'row' || i, printf('%.200c', 'x') || i FROM n");
    EXPECT_EQ(big->value("SELECT vask_commit('-A', '-m', 'many rows')").size(), 40u);
  }

  void copy(const std::string& from, const std::string& to) const {
    std::filesystem::copy_file(path(from), path(to), std::filesystem::copy_options::overwrite_existing);
  }

  // A fresh receiving side for the operation, in the state before it.
  Operation prepare(int kind, int round) const {
    const std::string target = "target" + std::to_string(round) + ".vaskmere";
    switch (kind) {
      case 0:
        open(target);
        return {"clone", target, target, "SELECT vask_clone('" + url("big.vaskmere") + "')"};
      case 1: {
        auto db = open(target);
        db->exec("SELECT vask_remote('add', 'big', '" + url("big.vaskmere") + "')");
        return {"fetch", target, target, "SELECT vask_fetch('big', 'main')"};
      }
      default: {
        copy("base.vaskmere", target);
        const std::string local = "local" + std::to_string(round) + ".vaskmere";
        copy("big.vaskmere", local);
        open(local)->exec("SELECT vask_remote('add', 'target', '" + url(target) + "')");
        return {"push", target, local, "SELECT vask_push('target', 'main')"};
      }
    }
  }

  // The refs the operation leaves when it runs to the end, from a run on a copy of the target.
  Rows runOnCopy(const Operation& operation) const {
    copy(operation.target, "copy.vaskmere");
    if (operation.runner == operation.target) {
      EXPECT_EQ(open("copy.vaskmere")->value(operation.sql), "0") << operation.name;
    } else {
      auto runner = open(operation.runner);
      runner->exec("SELECT vask_remote('set-url', 'target', '" + url("copy.vaskmere") + "')");
      EXPECT_EQ(runner->value(operation.sql), "0") << operation.name;
      runner->exec("SELECT vask_remote('set-url', 'target', '" + url(operation.target) + "')");
    }
    return refsOf(path("copy.vaskmere"));
  }
};

TEST_F(RemoteKillTest, KilledTransfersLeaveTheReceivingFileBeforeOrAfter) {
  std::mt19937 random(20261214);
  const int rounds = fromEnvironment("VASKMERE_REMOTE_KILL_ROUNDS", 4);
  for (int kind = 0; kind < 3; ++kind) {
    for (int round = 0; round < rounds; ++round) {
      const Operation operation = prepare(kind, round);
      const Rows before = refsOf(path(operation.target));
      const auto start = std::chrono::steady_clock::now();
      const Rows after = runOnCopy(operation);
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      ASSERT_NE(before, after) << operation.name;
      runAndKill(path(operation.runner), operation.sql, took, random);
      {
        SqlDb db(path(operation.target));
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << operation.name << " round " << round;
      }
      const Rows found = refsOf(path(operation.target));
      EXPECT_TRUE(found == before || found == after) << operation.name << " round " << round;
      if (kind == 0 && found == before) {
        EXPECT_EQ(open(operation.target)->value(operation.sql), "0") << "clone again, round " << round;
        EXPECT_EQ(refsOf(path(operation.target)), after) << "clone again, round " << round;
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
