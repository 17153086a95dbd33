// Registries of several processes on one folder, and writers killed with SIGKILL. Small in CI;
// PALLIMER_REGISTRY_STRESS=<factor> multiplies the changes and kill rounds for a run by hand
// (factor 10 gives two processes of 200 changes each and 200 random kills).
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>

#include "app/account_state/account_registry_store.h"
#include "registry_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

int stressFactor() {
  const char* text = std::getenv("PALLIMER_REGISTRY_STRESS");
  const int factor = text != nullptr ? std::atoi(text) : 1;
  return factor > 0 ? factor : 1;
}

AccountKey numbered(const std::string& prefix, int n) { return AccountKey{"prod", prefix + "-" + std::to_string(n)}; }

// Runs body in a child process and returns its pid; the child exits 0 when body returns, 1 when it throws.
template <typename Body>
pid_t spawn(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      body();
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
  }
  return child;
}

int waitFor(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

class AccountRegistryProcessTest : public ::testing::Test {
 protected:
  QStringList leftovers() const { return QDir(folder.at("AccountSync")).entryList({"registry-*.tmp"}, QDir::Files); }
  LibraryFolder folder;
};

TEST_F(AccountRegistryProcessTest, TwoProcessesChangingOneFolderLoseNothing) {
  const int changes = 20 * stressFactor();
  AccountRegistryStore(folder.url()).load();
  std::vector<pid_t> children;
  for (const std::string prefix : {"first", "second"}) {
    children.push_back(spawn([&, prefix] {
      AccountRegistryStore store(folder.url());
      for (int i = 0; i < changes; ++i) {
        store.ensureAccount(numbered(prefix, i), std::nullopt);
        if (i % 2 == 1) store.setRemoteHead("abcd" + std::to_string(i), numbered(prefix, i - 1));
      }
    }));
  }
  for (const pid_t child : children) {
    const int status = waitFor(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  AccountRegistryStore store(folder.url());
  const AccountRegistrySnapshot snapshot = store.load();
  EXPECT_EQ(snapshot.accounts.size(), std::size_t(2 * changes));
  for (const std::string prefix : {"first", "second"}) {
    for (int i = 0; i < changes; ++i) {
      const AccountRecord* record = snapshot.record(numbered(prefix, i));
      ASSERT_NE(record, nullptr) << prefix << " " << i;
      if (i % 2 == 0 && i + 1 < changes) {
        EXPECT_EQ(record->remoteHead, "abcd" + std::to_string(i + 1)) << prefix << " " << i;
      }
    }
  }
}

TEST_F(AccountRegistryProcessTest, AKillAtEachWriteStepLeavesTheOldOrTheNewSnapshot) {
  using Point = AccountRegistryStore::WritePoint;
  const struct {
    Point point;
    bool changed;
  } cases[] = {{Point::beforeReplace, false}, {Point::afterReplace, true}};
  int round = 0;
  for (const auto& c : cases) {
    const AccountKey key = numbered("killed", round++);
    AccountRegistryStore(folder.url()).ensureAccount(numbered("kept", round), std::nullopt);
    const QByteArray before = readBytes(folder.at("AccountSync/registry-v1.json"));
    const pid_t child = spawn([&] {
      AccountRegistryStore store(folder.url(), std::nullopt, [&](Point reached) {
        if (reached == c.point) ::raise(SIGKILL);
      });
      store.ensureAccount(key, std::nullopt);
    });
    const int status = waitFor(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    AccountRegistryStore store(folder.url());
    EXPECT_EQ(store.record(key).has_value(), c.changed);
    if (!c.changed) {
      EXPECT_EQ(readBytes(folder.at("AccountSync/registry-v1.json")), before);
      EXPECT_EQ(leftovers().size(), 1) << "the killed write's temporary file stays behind";
    }
    store.ensureAccount(key, std::nullopt);  // later writes ignore the leftover
    EXPECT_TRUE(store.record(key).has_value());
  }
}

TEST_F(AccountRegistryProcessTest, KillsAtRandomMomentsNeverTearTheSnapshot) {
  const int rounds = 20 * stressFactor();
  std::mt19937 random(4242);
  int written = 0;
  for (int round = 0; round < rounds; ++round) {
    // The child reports each finished change, so every round kills a running loop (start-up takes
    // longer under the sanitizers) at a random moment after its first change.
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = spawn([&] {
      ::close(progress[0]);
      AccountRegistryStore store(folder.url());
      for (int i = written;; ++i) {
        store.ensureAccount(numbered("loop", i), std::nullopt);
        store.setRemoteHead(i % 2 ? "abcd" : "dcba", numbered("loop", i));
        if (::write(progress[1], "c", 1) != 1) ::_exit(3);
      }
    });
    ::close(progress[1]);
    char change;
    ASSERT_EQ(::read(progress[0], &change, 1), 1) << "round " << round;
    ::usleep(useconds_t(random() % 20000));  // a change takes a few milliseconds (two fsyncs each write)
    ::kill(child, SIGKILL);
    waitFor(child);
    ::close(progress[0]);
    AccountRegistrySnapshot snapshot;
    ASSERT_NO_THROW(snapshot = AccountRegistryStore(folder.url()).load()) << "round " << round;
    // Records are only ever appended in order, so a whole snapshot holds the first ones.
    ASSERT_GE(int(snapshot.accounts.size()), written) << "round " << round;
    for (std::size_t i = 0; i < snapshot.accounts.size(); ++i) {
      ASSERT_EQ(snapshot.accounts[i].key, numbered("loop", int(i))) << "round " << round;
    }
    written = int(snapshot.accounts.size());
  }
  EXPECT_GT(written, 0);
}

TEST_F(AccountRegistryProcessTest, ASwitchInterruptedByAKillFallsBackToTheSource) {
  AccountRegistryStore store(folder.url());
  const AccountRecord alice = store.ensureAccount(AccountKey{"prod", "alice"}, std::nullopt);
  const QUrl candidate = store.createStagingURL();
  writeBytes(candidate.toLocalFile(), "candidate");
  const pid_t child = spawn([&] {
    AccountRegistryStore(folder.url()).beginSwitch(alice.key, candidate, std::string("abcd"), false, false);
    ::raise(SIGKILL);
  });
  const int status = waitFor(child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const AccountRegistrySnapshot interrupted = store.load();
  ASSERT_TRUE(interrupted.pendingSwitch.has_value());

  EXPECT_TRUE(store.dropInterruptedSwitch());
  const AccountRegistrySnapshot started = store.load();
  EXPECT_FALSE(started.pendingSwitch.has_value());
  EXPECT_EQ(started.generation, interrupted.generation);
  EXPECT_EQ(started.activeDatabasePath(), "notes.vaskmere");
  EXPECT_FALSE(started.activeAccount.has_value());
  store.cleanupStaging(candidate);  // no longer protected by a journal
}

}  // namespace
}  // namespace pallimer
