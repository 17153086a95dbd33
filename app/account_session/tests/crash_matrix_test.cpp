// A process killed during a sign-in, a timer renewal, a sign-out or an accepted deletion, at every
// keychain change it makes: the keychain freezes there (that change and every later call fail).
// The next start (a new store and session over the same items: restore, the unbind job, restore
// again) ends in a state that the interrupted operation can account for.
#include <gtest/gtest.h>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Status = AccountSessionStatus;
using Kinds = std::multiset<std::string>;
using testing::AccountSessionBench;
using testing::BackingCall;
using testing::finishes;
using testing::noRetry;
using testing::start;

template <typename T>
std::shared_ptr<testing::Running<T>> run(QCoro::Task<T> task) {
  auto running = start(std::move(task));
  EXPECT_TRUE(finishes(running));
  return running;
}

// A new process: restore, and let the unbind job it starts work off the queue (an exchange with
// the service can outlast the bench's quiet turns on a loaded machine, so the queue is watched).
void restartAndRestore(AccountSessionBench& bench) {
  bench.restart();
  run(bench.session->restore());
  platform::testing::runUntil(
      [&] {
        auto queue = start(bench.store->pendingDeviceUnbinds());
        return finishes(queue) && queue->value && queue->value->empty();
      },
      std::chrono::seconds(20));
  bench.drain();
}

// The next start after a crash: restore, let the unbind job run, restore again.
void startAgain(AccountSessionBench& bench) {
  restartAndRestore(bench);
  run(bench.session->restore());
}

// The changes an operation makes to the keychain in a run without faults, in order.
std::vector<BackingCall> changesOf(AccountSessionBench& bench, const std::function<void()>& operation) {
  std::vector<BackingCall> changes;
  std::mutex mutex;
  bench.backing->onCall([&](const BackingCall& call) {
    std::lock_guard lock(mutex);
    if (call.change) changes.push_back(call);
  });
  operation();
  bench.backing->onCall(nullptr);
  return changes;
}

std::size_t changeIndexOf(const std::vector<BackingCall>& changes, const char* operation, const char* itemPrefix) {
  for (std::size_t index = 0; index < changes.size(); ++index) {
    if (std::string(changes[index].operation) == operation && changes[index].item.startsWith(itemPrefix)) return index;
  }
  ADD_FAILURE() << "no " << operation << " of " << itemPrefix;
  return changes.size();
}

void signIn(AccountSessionBench& bench) { run(bench.session->signIn(noRetry)); }

TEST(CrashMatrix, ASignInKilledAtAnyChange) {
  platform::testing::coreApplication();
  std::size_t count = 0;
  {
    AccountSessionBench clean;
    count = changesOf(clean, [&] { signIn(clean); }).size();
  }
  ASSERT_GT(count, 0u);
  for (std::size_t k = 1; k <= count; ++k) {
    SCOPED_TRACE(k);
    AccountSessionBench bench;
    bench.backing->freezeAtChange(int(k));
    signIn(bench);
    ASSERT_TRUE(bench.backing->frozen());
    startAgain(bench);
    // Signing in once more and starting again leaves this machine bound once, with no pending
    // identity: retained identities went through restore's unbind queue. (A key written just
    // before its reference may stay behind unnamed: the store's worst case, never sent anywhere.)
    signIn(bench);
    ASSERT_EQ(bench.session->snapshot().status, Status::signedIn);
    restartAndRestore(bench);
    EXPECT_EQ(bench.session->snapshot().status, Status::signedIn);
    EXPECT_EQ(bench.fake.boundDevices().size(), 1u);
    const Kinds items = bench.itemKinds();
    EXPECT_EQ(items.count("pending-identity-v1"), 0u);
    EXPECT_EQ(items.count("pending-identity-uncertain-v1"), 0u);
  }
}

TEST(CrashMatrix, ATimerRenewalKilledAtAnyChange) {
  platform::testing::coreApplication();
  std::size_t count = 0;
  {
    AccountSessionBench clean;
    signIn(clean);
    count = changesOf(clean, [&] { clean.advance(3570s); }).size();
    ASSERT_EQ(clean.requestsTo("/session/renew"), 1);
  }
  ASSERT_GT(count, 0u);
  for (std::size_t k = 1; k <= count; ++k) {
    SCOPED_TRACE(k);
    AccountSessionBench bench;
    signIn(bench);
    bench.backing->freezeAtChange(int(k));
    bench.advance(3570s);
    ASSERT_TRUE(bench.backing->frozen());
    startAgain(bench);
    EXPECT_EQ(bench.session->snapshot().status, Status::signedIn);
    EXPECT_EQ(bench.itemKinds().count("session-v1"), 1u);
    EXPECT_EQ(bench.fake.boundDevices().size(), 1u);
  }
}

TEST(CrashMatrix, ASignOutKilledAtAnyChange) {
  platform::testing::coreApplication();
  std::vector<BackingCall> changes;
  {
    AccountSessionBench clean;
    signIn(clean);
    // The sign-out's own changes, without the unbind job's that follow it.
    changes = changesOf(clean, [&] {
      auto running = start(clean.session->signOut());
      ASSERT_TRUE(finishes(running));
    });
    clean.drain();
  }
  const std::size_t queueWrite = changeIndexOf(changes, "save", "pending-device-unbind-v1.");
  for (std::size_t k = 1; k <= changes.size(); ++k) {
    SCOPED_TRACE(k);
    AccountSessionBench bench;
    signIn(bench);
    bench.backing->freezeAtChange(int(k));
    run(bench.session->signOut());
    ASSERT_TRUE(bench.backing->frozen());
    const int unbindsBefore = bench.requestsTo("/v1/devices/current");
    startAgain(bench);
    if (k <= queueWrite + 1) {
      // Killed before the unbind was queued: the sign-out never took hold.
      EXPECT_EQ(bench.session->snapshot().status, Status::signedIn);
      EXPECT_EQ(bench.fake.boundDevices().size(), 1u);
    } else {
      EXPECT_EQ(bench.session->snapshot(), AccountSessionSnapshot::signedOut());
      EXPECT_EQ(bench.requestsTo("/v1/devices/current") - unbindsBefore, 1);
      EXPECT_TRUE(bench.fake.boundDevices().empty());
      EXPECT_EQ(bench.itemKinds(), (Kinds{"apple-identity-binding-v1", "pending-device-unbind-v1"}));
    }
  }
}

TEST(CrashMatrix, AnAcceptedDeletionKilledAtAnyChange) {
  platform::testing::coreApplication();
  std::vector<BackingCall> changes;
  {
    AccountSessionBench clean;
    signIn(clean);
    changes = changesOf(clean, [&] { run(clean.session->deleteAccount()); });
  }
  const std::size_t manifestWrite = changeIndexOf(changes, "save", "account-deletion-v1.");
  for (std::size_t k = 1; k <= changes.size(); ++k) {
    SCOPED_TRACE(k);
    AccountSessionBench bench;
    signIn(bench);
    bench.backing->freezeAtChange(int(k));
    run(bench.session->deleteAccount());
    ASSERT_TRUE(bench.backing->frozen());
    ASSERT_EQ(bench.fake.deletedUsers().size(), 1u);
    bench.fake.markAccountDeleted(bench.account().userID);  // the service goes on deleting it
    startAgain(bench);
    EXPECT_EQ(bench.session->snapshot(), AccountSessionSnapshot::signedOut());
    if (k > manifestWrite + 1) {
      // The manifest was written: the restore finished the deletion.
      EXPECT_EQ(bench.itemKinds(), Kinds{"pending-device-unbind-v1"});
    } else {
      // No manifest: the renewal was refused and the session cleared, but this device's key and
      // the account's bindings stay until the same Apple identity signs in again and its probe
      // retires them.
      EXPECT_EQ(bench.itemKinds(), (Kinds{"apple-identity-binding-v1", "identity-binding-v1", "identity:"}));
    }
  }
}

}  // namespace
}  // namespace pallimer
