// The credential mutation gate: first come, first served, and no barging.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_session/account_credential_mutation_gate.h"
#include "app/account_session/tests/session_test_support.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using testing::finishes;
using testing::start;

// Runs several coroutines against one gate and reads the result from a shared log of steps. The
// queueing tests start holders in a chosen order, set their release flags, pump the event loop
// until the last one finishes and then compare positions in the log. A release hands the gate to
// the longest waiter, which resumes from the event loop and not inside the release itself.
class MutationGateTest : public ::testing::Test {
 public:
  void SetUp() override { platform::testing::coreApplication(); }

  // Takes the gate, notes it, holds it until told to release, then releases it.
  QCoro::Task<> holder(std::string name, bool* release, platform::CancellationToken token = {}) {
    co_await gate.acquire();
    // The token is only looked at here and never given to acquire(), so cancelling it changes the
    // log entry and cannot take the holder out of the queue.
    order.push_back(name + (token.isCancelled() ? " (cancelled)" : ""));
    while (!*release) co_await platform::NextTurn{};
    gate.release();
    // No wait lies between the release and this entry, so it precedes whatever the woken waiter
    // logs.
    order.push_back(name + " released");
    co_await platform::NextTurn{};
    order.push_back(name + " went on");
  }

  AccountCredentialMutationGate gate;
  std::vector<std::string> order;
};

TEST_F(MutationGateTest, AFreeGateIsTakenAtOnce) {
  bool taken = false;
  // The coroutine runs inside this call up to its first suspension. Had acquire() suspended, taken
  // would still be false at the check below.
  [](AccountCredentialMutationGate& gate, bool& taken) -> QCoro::Task<> {
    co_await gate.acquire();
    taken = true;
  }(gate, taken);
  EXPECT_TRUE(taken);  // no turn of the event loop in between
  EXPECT_TRUE(gate.isHeld());
  gate.release();
  EXPECT_FALSE(gate.isHeld());
}

TEST_F(MutationGateTest, WaitersGetTheGateInArrivalOrderEachAfterTheReleaseBefore) {
  bool releaseA = false, releaseB = false, releaseC = false, releaseD = false;
  auto a = start(holder("a", &releaseA));
  auto b = start(holder("b", &releaseB));
  auto c = start(holder("c", &releaseC));
  auto d = start(holder("d", &releaseD));
  // The condition is never true, so this pumps the loop for the full 20 ms and gives b, c and d
  // every chance to take the gate wrongly.
  platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(order, std::vector<std::string>{"a"});

  releaseD = releaseC = true;  // later holders are ready first: they still wait their turn
  releaseB = true;
  releaseA = true;
  ASSERT_TRUE(finishes(d));
  std::vector<std::string> acquisitions;
  for (const std::string& step : order) {
    // A bare name is one character long, while "b released" and "b went on" are longer, so the
    // length picks out the acquisitions.
    if (step.size() == 1) acquisitions.push_back(step);
  }
  EXPECT_EQ(acquisitions, (std::vector<std::string>{"a", "b", "c", "d"}));
  // Each took the gate only after the one before had released it.
  for (const char* name : {"a", "b", "c"}) {
    const std::string next(1, char(name[0] + 1));
    EXPECT_LT(std::find(order.begin(), order.end(), std::string(name) + " released"),
              std::find(order.begin(), order.end(), next));
  }
  EXPECT_FALSE(gate.isHeld());
}

TEST_F(MutationGateTest, TheReleaserRunsToItsNextWaitBeforeTheWaiterResumes) {
  bool releaseA = false, releaseB = true;
  auto a = start(holder("a", &releaseA));
  auto b = start(holder("b", &releaseB));
  releaseA = true;
  ASSERT_TRUE(finishes(b));
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[1], "a released");
  EXPECT_EQ(order[2], "b");
}

TEST_F(MutationGateTest, ACancelledWaiterKeepsItsTurn) {
  bool releaseA = false, releaseB = true, releaseC = true;
  platform::CancellationSource cancel;
  auto a = start(holder("a", &releaseA));
  auto b = start(holder("b", &releaseB, cancel.token()));
  auto c = start(holder("c", &releaseC));
  cancel.cancel();
  releaseA = true;
  ASSERT_TRUE(finishes(c));
  // A missing step gives end(), which compares greater than every real position, so the cancelled
  // entry is asserted to exist before its order is checked.
  const auto position = [&](const std::string& step) { return std::find(order.begin(), order.end(), step); };
  ASSERT_NE(position("b (cancelled)"), order.end());
  EXPECT_LT(position("a released"), position("b (cancelled)"));
  EXPECT_LT(position("b released"), position("c"));
}

TEST_F(MutationGateTest, ALateAcquireQueuesBehindTheWokenWaiter) {
  // a releases to b; before b has resumed, c arrives: c must not take the gate in between.
  bool releaseB = true, releaseC = true;
  std::shared_ptr<testing::Running<void>> late;
  auto a = start([](MutationGateTest& test, std::shared_ptr<testing::Running<void>>& late, bool* releaseC)
                     -> QCoro::Task<> {
    co_await test.gate.acquire();
    test.order.push_back("a");
    co_await platform::NextTurn{};
    test.gate.release();
    // start() runs c at once up to its wait. If c could barge, "c" would stand before "a released"
    // in the log.
    late = start(test.holder("c", releaseC));
    test.order.push_back("a released");
  }(*this, late, &releaseC));
  auto b = start(holder("b", &releaseB));
  ASSERT_TRUE(finishes(a));
  ASSERT_TRUE(late && finishes(late));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a released", "b", "b released", "c", "c released", "b went on",
                                             "c went on"}));
}

}  // namespace
}  // namespace pallimer
