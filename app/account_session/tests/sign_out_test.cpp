// Sign-out: signed out in memory and on screen before its first wait, no request of its own, this
// device's identity queued under the gate and unbound later by the job.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Failure = AccountSessionFailure;
using Status = AccountSessionStatus;
using Kinds = std::multiset<std::string>;
using Requests = std::vector<std::string>;
using testing::AccountSessionBench;
using testing::BackingCall;
using testing::finishes;
using testing::SnapshotLog;
using testing::start;

const Requests kUnbindJob{"POST /session/challenge", "POST /session/renew", "DELETE /v1/devices/current"};
// What a signed-out account leaves: its Apple binding (a later sign-in finds the account through
// it) and the emptied unbind queue.
const Kinds kSignedOutItems{"apple-identity-binding-v1", "pending-device-unbind-v1"};

struct SignOutCase {
  const char* name;
  // Prepares the bench; may start work that the sign-out meets.
  std::function<void(AccountSessionBench&)> prepare;
  bool hookThrows;
  std::optional<Failure> failure;
  std::vector<std::pair<std::string, bool>> hookCalls;  // user and deleted flag
  Requests requests;                                     // from the sign-out on
  Kinds items;
};

TEST(SignOut, Cases) {
  platform::testing::coreApplication();
  const SignOutCase cases[] = {
      {"signed in", [](AccountSessionBench& bench) { bench.signedIn(); }, false, std::nullopt,
       {{"user-apple-web", false}}, kUnbindJob, kSignedOutItems},
      {"no account at all", [](AccountSessionBench&) {}, false, std::nullopt, {}, {}, {}},
      {"signed out in memory, the account stored",
       [](AccountSessionBench& bench) {
         bench.signedIn();
         bench.restart();
       },
       false, std::nullopt, {}, kUnbindJob, kSignedOutItems},
      {"a throwing hook", [](AccountSessionBench& bench) { bench.signedIn(); }, true, std::nullopt,
       {{"user-apple-web", false}}, kUnbindJob, kSignedOutItems},
  };
  for (const SignOutCase& test : cases) {
    SCOPED_TRACE(test.name);
    AccountSessionBench bench;
    test.prepare(bench);
    bench.drain();
    std::vector<std::pair<std::string, bool>> hookCalls;
    bench.session->setSessionEnded([&](AccountKey account, bool deleted) -> QCoro::Task<void> {
      hookCalls.emplace_back(account.userID, deleted);
      if (test.hookThrows) throw std::runtime_error("registry unavailable");
      co_return;
    });
    // Every keychain call of the sign-out sees the signed-out state already published.
    std::vector<AccountSessionSnapshot> seenAtChanges;
    bench.backing->onCall([&](const BackingCall& call) {
      if (std::string(call.operation) != "read") seenAtChanges.push_back(bench.session->announcementEvidence().value().snapshot);
    });
    SnapshotLog log(*bench.session);
    const std::size_t requestsBefore = bench.fake.requests().size();
    auto running = start(bench.session->signOut());
    EXPECT_EQ(bench.session->snapshot(), AccountSessionSnapshot::signedOut());  // before any wait
    ASSERT_TRUE(finishes(running));
    bench.drain();
    EXPECT_EQ(running->errorAs<Failure>(), test.failure);
    EXPECT_EQ(log.snapshots().back(), AccountSessionSnapshot::signedOut());
    EXPECT_EQ(hookCalls, test.hookCalls);
    EXPECT_EQ(bench.requestsFrom(requestsBefore), test.requests);
    EXPECT_EQ(bench.itemKinds(), test.items);
    for (const auto& seen : seenAtChanges) EXPECT_EQ(seen, AccountSessionSnapshot::signedOut());
    EXPECT_TRUE(bench.fake.boundDevices().empty());
    EXPECT_EQ(bench.clock.pendingTimers(), 0u);
  }
}

TEST(SignOut, ASecondSignOutWhileTheFirstWaitsAtTheGateIsRefused) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  bench.signedIn();
  bench.drain();
  bench.restart();
  // A restore holds the gate in its first keychain call until the test lets it go on.
  std::atomic<bool> held{false}, release{false};
  bench.backing->onCall([&](const BackingCall&) {
    if (held.exchange(true)) return;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  auto restoring = start(bench.session->restore());
  ASSERT_TRUE(platform::testing::runUntil([&] { return held.load(); }));
  auto first = start(bench.session->signOut());
  EXPECT_EQ(bench.session->snapshot(), AccountSessionSnapshot::signedOut());
  auto second = start(bench.session->signOut());
  ASSERT_TRUE(finishes(second));
  EXPECT_EQ(second->errorAs<Failure>(), Failure(Failure::Kind::operationInProgress));
  EXPECT_FALSE(first->done);
  release = true;
  ASSERT_TRUE(finishes(first));
  ASSERT_TRUE(finishes(restoring));
  bench.drain();
  EXPECT_FALSE(first->error);
  EXPECT_EQ(restoring->errorAs<Failure>(), Failure(Failure::Kind::staleOperation));
  EXPECT_EQ(bench.session->snapshot(), AccountSessionSnapshot::signedOut());
  EXPECT_EQ(bench.itemKinds(), kSignedOutItems);
  EXPECT_EQ(bench.requestsTo("/v1/devices/current"), 1);
  auto third = start(bench.session->signOut());
  ASSERT_TRUE(finishes(third));
  EXPECT_FALSE(third->error);
}

}  // namespace
}  // namespace pallimer
