// Child processes pulling a branch that diverged from the remote's, so that the pull fetches and
// then merges many disjoint row changes of both sides, are killed (SIGKILL) at random moments.
// Every time the file opens, passes integrity_check and shows either its old head with its old
// tables or a merge commit of the old head and the remote's with the merged tables, with nothing
// left uncommitted or merging; a pull run again afterwards finishes the merge. A few rounds run in
// CI; VASKMERE_REMOTE_KILL_ROUNDS and VASKMERE_REMOTE_KILL_ROWS set more by hand.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kill_support.h"
#include "remote_fixture.h"

namespace {

constexpr const char* kPull = "SELECT vask_pull('origin', 'main')";

class PullKillTest : public RemoteFiles {
 protected:
  // base: many rows; remote: base with the even rows changed and a row added; local: a clone of
  // base with the odd rows changed, pulling from remote.
  void SetUp() override {
    library("base.vaskmere");
    const int rows = fromEnvironment("VASKMERE_REMOTE_KILL_ROWS", 4000);
    {
      auto base = open("base.vaskmere");
      base->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
                 ") INSERT INTO notes SELECT 'row' || i, printf('%.200c', 'x') || i FROM n");
      ASSERT_EQ(base->value("SELECT vask_commit('-A', '-m', 'many rows')").size(), 40u);
    }
    changedClone("remote.vaskmere", 0);
    {
      auto remote = open("remote.vaskmere");
      remote->exec("INSERT INTO notes VALUES('added', 'on the remote')");
      ASSERT_EQ(remote->value("SELECT vask_commit('-a', '-m', 'added')").size(), 40u);
    }
    changedClone("local.vaskmere", 1);
    open("local.vaskmere")->exec("SELECT vask_remote('set-url', 'origin', '" + url("remote.vaskmere") + "')");
  }

  // A clone of base whose rows with numbers of the parity get a new body, committed.
  void changedClone(const std::string& name, int parity) const {
    auto db = open(name);
    ASSERT_EQ(db->value("SELECT vask_clone('" + url("base.vaskmere") + "')"), "0");
    db->exec("UPDATE notes SET body = 'changed in " + name +
             "' WHERE id LIKE 'row%' AND substr(id, 4) % 2 = " + std::to_string(parity));
    ASSERT_EQ(db->value("SELECT vask_commit('-a', '-m', 'changes of " + name + "')").size(), 40u);
  }

  void copy(const std::string& from, const std::string& to) const {
    std::filesystem::copy_file(path(from), path(to), std::filesystem::copy_options::overwrite_existing);
  }

  static Rows tablesOf(const SqlDb& db) { return db.rows("SELECT id, body FROM notes ORDER BY id"); }
};

TEST_F(PullKillTest, KilledMergingPullsLeaveTheOldHeadOrTheMerge) {
  const std::string ours = head(*open("local.vaskmere"));
  const std::string theirs = head(*open("remote.vaskmere"));
  const Rows before = tablesOf(*open("local.vaskmere"));
  // Timed in children, as the killed runs go (a fresh process pays for more than the pull itself);
  // the kills range over twice the longest of a few runs, so that they reach past the merge on a
  // busy machine too, where runs vary by that much.
  std::chrono::microseconds took(0);
  for (int run = 0; run < 3; ++run) {
    copy("local.vaskmere", "copy.vaskmere");
    took = std::max(took, timeInChild(path("copy.vaskmere"), kPull));
  }
  const Rows after = tablesOf(*open("copy.vaskmere"));
  ASSERT_NE(before, after);

  std::mt19937 random(20261214);
  const int rounds = fromEnvironment("VASKMERE_REMOTE_KILL_ROUNDS", 4);
  int fetched = 0;
  int merged = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string target = "target" + std::to_string(round) + ".vaskmere";
    copy("local.vaskmere", target);
    runAndKill(path(target), kPull, took * 2, random);
    {
      auto db = open(target);
      EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
      EXPECT_EQ(db->value("SELECT count(*) FROM vask_status"), "0");
      EXPECT_EQ(db->value("SELECT is_merging FROM vask_merge_status"), "0");
      fetched += db->value("SELECT count(*) FROM vask_remote_branches WHERE hash = '" + theirs + "'") == "1";
      const std::string found = head(*db);
      if (found == ours) {
        EXPECT_EQ(tablesOf(*db), before);
      } else {
        ++merged;
        EXPECT_EQ(db->rows("SELECT parent_hash FROM vask_commit_ancestors WHERE commit_hash = '" + found +
                           "' ORDER BY parent_index"),
                  (Rows{ours, theirs}));
        EXPECT_EQ(tablesOf(*db), after);
      }
      EXPECT_EQ(db->value(kPull), "0");
      EXPECT_EQ(tablesOf(*db), after);
    }
    if (HasFailure()) return;
  }
  std::printf("pulls killed: %d, fetched before the kill: %d, merged: %d\n", rounds, fetched, merged);
}

}  // namespace
