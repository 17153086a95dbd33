// Two processes push at the same moment to one file remote. Pushing the same branch, one lands and
// the other is refused (busy or not a fast-forward) with nothing of its commit on the remote;
// pushing different branches, a refused one lands after a pull. A few rounds run in CI;
// VASKMERE_REMOTE_RACE_ROUNDS sets more by hand.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "remote_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Unset, empty, non-numeric, zero and negative values all end in 3 rounds, because atoi gives 0
// for text that does not begin with a number; "12" gives 12.
int roundsToRun() {
  const char* text = std::getenv("VASKMERE_REMOTE_RACE_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 3;
}

// Runs the statement when the parent says go; the exit status is its primary result code.
[[noreturn]] void pushWhenTold(const std::string& path, const std::string& sql, int ready, int go) {
  // Each child opens its own connection after the fork, since an SQLite connection must not be
  // carried across one. Opening it before reporting ready keeps that work out of the race.
  SqlDb db(path);
  const char byte = 'r';
  char told = 0;
  // The byte written says that the database is open; the read then blocks until the parent gives
  // its signal. Status 100 marks a broken handshake and matches none of the codes that the tests
  // accept.
  if (write(ready, &byte, 1) != 1 || read(go, &told, 1) != 1) _exit(100);
  const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
  // The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) becomes 5
  // (SQLITE_BUSY), which also fits the eight bits of an exit status. _exit skips the exit handlers
  // and buffered output that the child inherited from the test process.
  _exit(rc == SQLITE_OK ? 0 : sqlite3_extended_errcode(db.get()) & 0xFF);
}

class RemoteRaceTest : public RemoteFiles {
 protected:
  // The exit statuses of two children running their statements at once.
  std::vector<int> race(const std::string& first, const std::string& firstSql, const std::string& second,
                        const std::string& secondSql) const {
    int ready[2];
    int go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (const auto& [file, sql] : {std::pair{first, firstSql}, std::pair{second, secondSql}}) {
      const pid_t pid = fork();
      // pushWhenTold does not return, so a child cannot go on in this loop, fork again or run the
      // rest of the test.
      if (pid == 0) pushWhenTold(path(file), sql, ready[1], go[0]);
      children.push_back(pid);
    }
    // The children use their inherited copies of these two ends, so the parent can drop its own
    // only after both forks.
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    for (size_t i = 0; i < children.size(); ++i) EXPECT_EQ(read(ready[0], &byte, 1), 1);
    // Both children have reported by now. One write releases them together, and each takes a
    // single byte of the two.
    EXPECT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    close(ready[0]);
    std::vector<int> results;
    for (pid_t pid : children) {
      int status = 0;
      // Waiting by pid keeps the results in argument order, whichever child ends first. A child
      // that did not exit normally gives -1, which the tests do not accept.
      waitpid(pid, &status, 0);
      results.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return results;
  }

  // A clone of the remote with one commit of its own on a branch.
  std::string committedClone(const std::string& name, const std::string& branch) const {
    auto db = open(name);
    EXPECT_EQ(db->value("SELECT vask_clone('" + url("remote.vaskmere") + "')"), "0");
    if (branch != "main") db->exec("SELECT vask_checkout('-b', '" + branch + "')");
    // The clone's own name goes into the row and the message, so the commits of two clones differ
    // and can be told apart on the remote.
    db->exec("INSERT INTO notes VALUES('" + name + "', 'row of " + name + "')");
    EXPECT_EQ(db->value("SELECT vask_commit('-A', '-m', '" + name + "')").size(), 40u);
    return head(*db, branch);
  }

  // A commit can lie in the store without a branch leading to it, so this asks the store itself
  // and not the branch table.
  bool remoteHolds(const std::string& commit) const {
    FileStore store(path("remote.vaskmere"));
    return holds(store.get(), commit);
  }
};

TEST_F(RemoteRaceTest, OfTwoPushesOfOneBranchOneLandsAndTheOtherLeavesNothing) {
  for (int round = 0; round < roundsToRun(); ++round) {
    library("remote.vaskmere");
    const std::string one = committedClone("one.vaskmere", "main");
    const std::string two = committedClone("two.vaskmere", "main");
    const std::vector<int> results =
        race("one.vaskmere", "SELECT vask_push('origin', 'main')",  //
             "two.vaskmere", "SELECT vask_push('origin', 'main')");
    ASSERT_EQ(results.size(), 2u);
    // With results {5, 0} the winner is 1, so the head must be two and one must be absent. If both
    // pushes failed, winner is 1 and its check below fails; if both landed, winner is 0 and the
    // loser's check fails.
    const int winner = results[0] == 0 ? 0 : 1;
    const int loser = 1 - winner;
    EXPECT_EQ(results[winner], 0) << "round " << round;
    EXPECT_TRUE(results[loser] == SQLITE_BUSY || results[loser] == SQLITE_CONSTRAINT)
        << "round " << round << ": " << results[loser];
    auto remote = open("remote.vaskmere");
    EXPECT_EQ(head(*remote), winner == 0 ? one : two) << "round " << round;
    EXPECT_FALSE(remoteHolds(loser == 0 ? one : two)) << "round " << round;
    EXPECT_EQ(remote->value("PRAGMA integrity_check"), "ok");
    // The connection goes before its file does. The next round needs the three names free again,
    // since a clone is refused in a database that has history.
    remote.reset();
    for (const char* file : {"remote.vaskmere", "one.vaskmere", "two.vaskmere"}) unlink(path(file).c_str());
    if (HasFailure()) return;
  }
}

// The two pushes move different branches, so neither can stop being a fast-forward because of the
// other; busy is the one refusal accepted here.
TEST_F(RemoteRaceTest, APushRefusedBecauseAnotherBranchLandedSucceedsAfterAPull) {
  for (int round = 0; round < roundsToRun(); ++round) {
    library("remote.vaskmere");
    const std::string one = committedClone("one.vaskmere", "main");
    const std::string two = committedClone("two.vaskmere", "side");
    const std::vector<int> results =
        race("one.vaskmere", "SELECT vask_push('origin', 'main')",  //
             "two.vaskmere", "SELECT vask_push('origin', 'side')");
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(results[i] == 0 || results[i] == SQLITE_BUSY) << "round " << round << ": " << results[i];
      if (results[i] == 0) continue;
      auto again = open(i == 0 ? "one.vaskmere" : "two.vaskmere");
      // Both clones pull main. For the clone on main, whose commit is ahead of the remote, that
      // brings nothing new; for the clone on side it takes in the main that has landed by then,
      // and its own push of side follows.
      EXPECT_EQ(again->value("SELECT vask_pull('origin', 'main')"), "0") << "round " << round;
      EXPECT_EQ(again->value(i == 0 ? "SELECT vask_push('origin', 'main')" : "SELECT vask_push('origin', 'side')"), "0")
          << "round " << round;
    }
    auto remote = open("remote.vaskmere");
    EXPECT_EQ(head(*remote, "main"), one) << "round " << round;
    EXPECT_EQ(head(*remote, "side"), two) << "round " << round;
    EXPECT_EQ(remote->value("PRAGMA integrity_check"), "ok");
    remote.reset();
    for (const char* file : {"remote.vaskmere", "one.vaskmere", "two.vaskmere"}) unlink(path(file).c_str());
    if (HasFailure()) return;
  }
}

}  // namespace
