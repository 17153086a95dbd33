// Child processes pushing a bound library to its account remote, or cloning it, are killed
// (SIGKILL) at random moments. Afterwards a fresh transport (the next process's) reconciles the
// push: published exactly when the server's head is the intended commit, and a push then completes;
// a fresh clone succeeds. The children send through this process's route credentials, inherited
// with the fork, so every request carries the route's token. A few rounds in CI;
// PALLIMER_ACCOUNT_SYNC_KILL_ROUNDS sets more by hand.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/account_sync/tests/transport_fixture.h"

namespace pallimer::testing {
namespace {

using namespace std::chrono_literals;

int rounds() {
  const char* text = std::getenv("PALLIMER_ACCOUNT_SYNC_KILL_ROUNDS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : 4;
}

// Runs the statement on the file in a child process; returns once the child has opened the file.
pid_t startChild(const std::string& file, const std::string& sql) {
  int started[2];
  if (pipe(started) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(started[0]);
    try {
      Vaskmere database(file);
      const char opened = 'o';
      if (write(started[1], &opened, 1) != 1) _exit(2);
      database.execute(sql);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  close(started[1]);
  char opened = 0;
  EXPECT_EQ(read(started[0], &opened, 1), 1);
  close(started[0]);
  return pid;
}

std::chrono::microseconds timeInChild(const std::string& file, const std::string& sql) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = startChild(file, sql);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

void killAfter(pid_t pid, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

const std::string kPush = "SELECT vask_push('pallimer-account-sync', 'main')";

class AccountSyncKillTest : public TransportTest {
 protected:
  // Many rows on the library's head, enough for a push of several requests.
  std::string grow(const std::string& file, int round) {
    Vaskmere database(file);
    database.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                     "INSERT INTO notes SELECT 'r" + std::to_string(round) + "-' || i, printf('%.200c', 'x') || i FROM n");
    return database.commit("round " + std::to_string(round), true).value();
  }
};

TEST_F(AccountSyncKillTest, AKilledPushIsPublishedExactlyWhenTheServerHoldsItAndThenCompletes) {
  const std::string base = library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  run(transport->push(route, base));
  std::mt19937 random(20261215);
  // How long a whole push of one round takes in a child.
  grow(path("lib.vaskmere"), 0);
  const std::chrono::microseconds took = timeInChild(path("lib.vaskmere"), kPush);
  int publishedRounds = 0;
  for (int round = 1; round <= rounds(); ++round) {
    const std::string intended = grow(path("lib.vaskmere"), round);
    const pid_t pid = startChild(path("lib.vaskmere"), kPush);
    ASSERT_GT(pid, 0);
    killAfter(pid, std::chrono::microseconds(random() % (took.count() * 5 / 4 + 1)));

    // The next process: a transport of its own, the route installed and the file bound again.
    transport = std::make_unique<AccountSyncTransport>(environment);
    installed(route);
    run(transport->bind(fileURL("lib.vaskmere"), route));
    const std::optional<std::string> serverHead = run(transport->remoteHead(route));
    const PushReconciliation answer = run(transport->reconcilePush(route, intended));
    EXPECT_EQ(answer == PushReconciliation::published, serverHead == intended) << "round " << round;
    EXPECT_TRUE(answer == PushReconciliation::published || answer == PushReconciliation::remoteBehind)
        << "round " << round << ": " << int(answer);
    publishedRounds += answer == PushReconciliation::published ? 1 : 0;
    if (answer != PushReconciliation::published) run(transport->push(route, intended));
    EXPECT_EQ(run(transport->remoteHead(route)), intended) << "round " << round;
  }
  RecordProperty("published_before_the_kill", publishedRounds);
}

TEST_F(AccountSyncKillTest, AfterAKilledCloneAFreshCloneSucceeds) {
  const std::string base = library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  const std::string head = grow(path("lib.vaskmere"), 1);
  run(transport->push(route, head));
  const std::string clone = "SELECT vask_clone(" + sqlTextLiteral(remoteURL()) + ")";
  const std::chrono::microseconds took = timeInChild(path("timed.vaskmere"), clone);
  std::mt19937 random(20261216);
  for (int round = 1; round <= rounds(); ++round) {
    const std::string killed = "killed-" + std::to_string(round) + ".vaskmere";
    const pid_t pid = startChild(path(killed), clone);
    ASSERT_GT(pid, 0);
    killAfter(pid, std::chrono::microseconds(random() % (took.count() * 5 / 4 + 1)));
    const std::string fresh = "fresh-" + std::to_string(round) + ".vaskmere";
    run(transport->clone(fileURL(fresh), route));
    EXPECT_EQ(headOf(path(fresh)), head) << "round " << round;
  }
  (void)base;
}

}  // namespace
}  // namespace pallimer::testing
