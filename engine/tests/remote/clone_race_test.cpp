// A clone and a commit on one fresh library: in every order the two can take, a commit that
// succeeded is in the library's history afterwards, and a clone that succeeded brought the remote's
// head. Each order is forced (the commit landing inside the clone's transfer is
// remote_install_window_test's); the race at the end only checks what every order must give.
#include <string>
#include <thread>

#include "remote/remote_sql.h"
#include "remote/transfer.h"
#include "remote_fixture.h"
#include "support/release_on_first_wait.h"

namespace {

constexpr int kBusyWaitMs = 10000;
constexpr const char* kNotEmpty = "database is not empty \xE2\x80\x94 clone into a fresh database";
constexpr const char* kUncommitted = "database has uncommitted changes \xE2\x80\x94 clone into a fresh database";

class CloneAndCommit : public RemoteFiles {
 protected:
  void SetUp() override {
    remoteHead_ = head(*library("remote.vaskmere"));
    cloner_ = open("fresh.vaskmere");
    writer_ = open("fresh.vaskmere");
    sqlite3_busy_timeout(cloner_->get(), kBusyWaitMs);
    sqlite3_busy_timeout(writer_->get(), kBusyWaitMs);
  }
  void TearDown() override {
    remoteBeforeInstallHook = nullptr;
    remoteCloneBeforeWorkingTreeHook = nullptr;
  }

  std::string cloneSql() const { return "SELECT vask_clone('" + url("remote.vaskmere") + "')"; }
  std::string commit() const { return writer_->value("SELECT vask_commit('-Am', 'mine')"); }
  std::string inHistory(const std::string& hash) const {
    return open("fresh.vaskmere")->value("SELECT count(*) FROM vask_log WHERE commit_hash = '" + hash + "'");
  }

  std::string remoteHead_;
  std::unique_ptr<SqlDb> cloner_, writer_;
};

TEST_F(CloneAndCommit, ACommitBeforeTheCloneMakesItRefuse) {
  writer_->exec("CREATE TABLE mine(x)");
  const std::string mine = commit();
  ASSERT_EQ(mine.size(), 40u);
  EXPECT_EQ(cloner_->error(cloneSql()), kNotEmpty);
  EXPECT_EQ(inHistory(mine), "1");
  EXPECT_EQ(inHistory(remoteHead_), "0");
}

// The writer's table is saved but not yet committed when the clone starts.
TEST_F(CloneAndCommit, TablesSavedBeforeTheCloneMakeItRefuse) {
  writer_->exec("CREATE TABLE mine(x)");
  EXPECT_EQ(cloner_->error(cloneSql()), kUncommitted);
  const std::string mine = commit();
  ASSERT_EQ(mine.size(), 40u);
  EXPECT_EQ(inHistory(mine), "1");
  EXPECT_EQ(inHistory(remoteHead_), "0");
}

TEST_F(CloneAndCommit, ACommitAfterTheCloneLandsOnTheClonedHistory) {
  ASSERT_EQ(cloner_->value(cloneSql()), "0");
  writer_->exec("CREATE TABLE mine(x)");
  const std::string mine = commit();
  ASSERT_EQ(mine.size(), 40u);
  EXPECT_EQ(inHistory(mine), "1");
  EXPECT_EQ(inHistory(remoteHead_), "1");
}

// The writer's transaction has begun writing (it holds the writer lock) when the clone reaches its
// install, and the writer commits while the clone waits for that lock. The clone, catching up under
// the lock, finds the commit and refuses.
SqlDb* gWriter = nullptr;

TEST_F(CloneAndCommit, ACommitHoldingTheLockAtTheInstallIsKept) {
  gWriter = writer_.get();
  remoteBeforeInstallHook = [](ChunkStore*) { gWriter->exec("BEGIN; CREATE TABLE mine(x)"); };
  std::string mine;
  ReleaseOnFirstWait commitMine(cloner_->get(), [&] { mine = commit(); });
  EXPECT_EQ(cloner_->error(cloneSql()), kNotEmpty);
  EXPECT_EQ(commitMine.waits(), 1);
  ASSERT_EQ(mine.size(), 40u) << mine;
  EXPECT_EQ(inHistory(mine), "1");
  EXPECT_EQ(inHistory(remoteHead_), "0");
}

// The same order when the clone may not wait: it fails busy in its own words, taking nothing, and
// the writer's transaction goes on to its commit.
TEST_F(CloneAndCommit, ACloneThatMayNotWaitForTheLockAtTheInstallFailsBusy) {
  gWriter = writer_.get();
  remoteBeforeInstallHook = [](ChunkStore*) { gWriter->exec("BEGIN; CREATE TABLE mine(x)"); };
  sqlite3_busy_timeout(cloner_->get(), 0);
  EXPECT_EQ(cloner_->error(cloneSql()), "clone failed");
  EXPECT_EQ(sqlite3_extended_errcode(cloner_->get()), SQLITE_BUSY);
  const std::string mine = commit();
  ASSERT_EQ(mine.size(), 40u) << mine;
  EXPECT_EQ(inHistory(mine), "1");
  EXPECT_EQ(inHistory(remoteHead_), "0");
}

// A writer that tries to begin right after the clone installed its refs finds the writer lock still
// taken until the clone has set up its working tables; it then commits on the cloned history.
std::string gWindowError;

TEST_F(CloneAndCommit, AWriterRightAfterTheInstallWaitsForTheWorkingTables) {
  gWriter = writer_.get();
  remoteCloneBeforeWorkingTreeHook = [](sqlite3*) {
    sqlite3_busy_timeout(gWriter->get(), 0);
    gWriter->exec("BEGIN");
    gWindowError = gWriter->error("CREATE TABLE mine(x)");
  };
  EXPECT_EQ(cloner_->value(cloneSql()), "0");
  EXPECT_EQ(gWindowError, "database is locked");
  writer_->exec("ROLLBACK");
  EXPECT_EQ(inHistory(remoteHead_), "1");
  writer_->exec("CREATE TABLE mine(x)");
  const std::string mine = commit();
  ASSERT_EQ(mine.size(), 40u) << mine;
  EXPECT_EQ(inHistory(mine), "1");
  EXPECT_EQ(open("fresh.vaskmere")->value("SELECT vask_hashof('HEAD~1')"), remoteHead_);
}

// Both at once, round after round, in whatever order the machine gives: each outcome is one that
// an order above allows.
TEST_F(RemoteFiles, ACloneRacingACommitNeverReplacesIt) {
  constexpr int kRounds = 20;
  const std::string remoteHead = head(*library("remote.vaskmere"));
  const std::string clone = "SELECT vask_clone('" + url("remote.vaskmere") + "')";
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = "fresh" + std::to_string(round) + ".vaskmere";
    auto cloner = open(file);
    auto writer = open(file);
    sqlite3_busy_timeout(cloner->get(), kBusyWaitMs);
    sqlite3_busy_timeout(writer->get(), kBusyWaitMs);
    std::string cloneAnswer;
    std::string commit;
    std::thread cloning([&] { cloneAnswer = cloner->value(clone); });
    std::thread committing([&] {
      if (writer->error("BEGIN").empty() && writer->error("CREATE TABLE mine(x)").empty()) {
        commit = writer->value("SELECT vask_commit('-Am', 'mine')");
      }
      (void)writer->error("ROLLBACK");  // ends what a failed call left open; the commit ended the rest
    });
    cloning.join();
    committing.join();
    const auto check = open(file);
    const std::string label = "round " + std::to_string(round) + ": " + cloneAnswer + " / " + commit;
    EXPECT_TRUE(cloneAnswer == "0" || cloneAnswer == std::string("error: ") + kNotEmpty ||
                cloneAnswer == std::string("error: ") + kUncommitted)
        << label;
    if (commit.size() == 40) {
      EXPECT_EQ(check->value("SELECT count(*) FROM vask_log WHERE commit_hash = '" + commit + "'"), "1") << label;
    }
    if (cloneAnswer == "0") {
      EXPECT_EQ(check->value("SELECT count(*) FROM vask_log WHERE commit_hash = '" + remoteHead + "'"), "1") << label;
    }
    EXPECT_EQ(check->value("PRAGMA integrity_check"), "ok") << label;
  }
}

}  // namespace
