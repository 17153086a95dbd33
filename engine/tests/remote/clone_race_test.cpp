// A clone and a commit on one fresh library from two threads at once, round after round: whichever
// gets the writer lock first, a commit that succeeded is in the library's history afterwards, and a
// clone that succeeded brought the remote's head.
#include <chrono>
#include <string>
#include <thread>

#include "remote_fixture.h"

namespace {

constexpr int kRounds = 60;
constexpr int kBusyWaitMs = 10000;
constexpr int kStaggerUs = 10;
constexpr int kStaggerSteps = 20;

TEST_F(RemoteFiles, ACloneRacingACommitNeverReplacesIt) {
  auto remote = library("remote.vaskmere");
  const std::string remoteHead = head(*remote);
  const std::string clone = "SELECT vask_clone('" + url("remote.vaskmere") + "')";
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = "fresh" + std::to_string(round) + ".vaskmere";
    auto cloner = open(file);
    auto writer = open(file);
    sqlite3_busy_timeout(cloner->get(), kBusyWaitMs);
    sqlite3_busy_timeout(writer->get(), kBusyWaitMs);
    std::string cloneAnswer;
    std::string commit;
    // The clone starts a little later each round, so that the commit lands before its check, inside
    // its transfer or after its install.
    std::thread cloning([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(kStaggerUs * (round % kStaggerSteps)));
      cloneAnswer = cloner->value(clone);
    });
    // The writer's transaction holds the writer lock from its CREATE until the commit, so a clone
    // that found the library empty can reach its install only after the commit.
    std::thread committing([&] {
      if (writer->error("BEGIN; CREATE TABLE mine(x)").empty()) {
        commit = writer->value("SELECT vask_commit('-Am', 'mine')");
      }
      (void)writer->error("ROLLBACK");  // ends what a failed call left open; the commit ended the rest
    });
    cloning.join();
    committing.join();
    const auto check = open(file);
    const std::string label = "round " + std::to_string(round) + ": " + cloneAnswer + " / " + commit;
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
