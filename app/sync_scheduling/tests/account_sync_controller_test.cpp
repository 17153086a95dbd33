// The sync controller against a real session signed in over the fake account service, a real
// registry in a temporary folder and the scripted coordinator; the controller's timers run on a
// fake clock of their own, counted by a CountingClock.
#include "app/sync_scheduling/account_sync_controller.h"

#include <gtest/gtest.h>

#include <tuple>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/account_session/testing/account_session_bench.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/sync_scheduling/testing/counting_clock.h"
#include "app/sync_scheduling/testing/scripted_account_sync_coordinator.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/run_until.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Coordinator = testing::ScriptedAccountSyncCoordinator;
using Op = Coordinator::Operation;

QCoro::Task<void> suspendAndMark(AccountSyncController& controller, bool& suspended) {
  co_await controller.suspendForLibraryRecovery();
  suspended = true;
}

class SyncControllerTest : public ::testing::Test {
 public:
  SyncControllerTest() {
    platform::testing::coreApplication();
    bench.signedIn();
    controller.connectLifecycle(registry);
  }

  // Lets the work the last step started come back to the main thread: registry jobs are FIFO, so
  // a load queued behind them returns after them; repeated until a pass changes nothing.
  void settle() {
    std::tuple<std::size_t, std::size_t, std::size_t> seen;
    int quietPasses = 0;
    while (quietPasses < 2) {
      for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
      (void)platform::testing::awaitBlocking(registry->load());
      for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
      const auto now = std::make_tuple(coordinator->calls.size(), counting.started, clock.pendingTimers());
      quietPasses = now == seen ? quietPasses + 1 : 0;
      seen = now;
    }
  }
  // Moves the controller's clock in 100 ms steps, settling after each step in which a timer fired,
  // so no work is in flight while time moves on.
  void advance(std::chrono::milliseconds step) {
    const auto end = clock.now() + step;
    while (clock.now() < end) {
      const auto pending = clock.pendingTimers();
      const auto started = counting.started;
      clock.advance(std::min<std::chrono::milliseconds>(
          100ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - clock.now())));
      if (clock.pendingTimers() != pending || counting.started != started) settle();
    }
  }
  // Signed in, activated once, nothing pending.
  void activated() {
    controller.refresh(bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return controller.activation() && !controller.isActivating(); }));
    settle();
  }
  int activations() const { return coordinator->count(Op::activate); }

  testing::AccountSessionBench bench;
  QTemporaryDir folder;
  bool registryFails = false;
  std::shared_ptr<AccountRegistry> registry = std::make_shared<AccountRegistry>(
      QUrl::fromLocalFile(folder.path()), std::nullopt, [this](AccountRegistry::WritePoint) {
        if (registryFails) throw std::runtime_error("registry write refused");
      });
  platform::testing::FakeClock clock;
  testing::CountingClock counting{clock};
  LibraryDate wall = testing::AccountSessionBench::kStart;
  std::shared_ptr<Coordinator> coordinator =
      std::make_shared<Coordinator>(clock, registry, testing::AccountSessionBench::kEnvironment);
  AccountSyncController controller{bench.session, coordinator, 2.0, counting, [this] { return wall; }};
};

TEST_F(SyncControllerTest, EndToEndFromRefreshToSignOut) {
  int presentations = 0;
  controller.presentationDidChange = [&] { ++presentations; };
  activated();
  ASSERT_EQ(activations(), 1);
  const auto fresh = platform::testing::awaitBlocking(bench.session->ensureFresh());
  EXPECT_EQ(coordinator->calls.front().session->accessToken, fresh.accessToken);
  EXPECT_EQ(controller.lastSyncedAt(), wall);
  EXPECT_GT(presentations, 0);

  // Three commits half a second apart: one activation, two seconds after the last.
  const auto lastCommit = clock.now() + 1000ms;
  for (int commit = 0; commit < 3; ++commit) {
    controller.localNotesCommitted();
    if (commit < 2) advance(500ms);
  }
  advance(3000ms);
  ASSERT_EQ(activations(), 2);
  EXPECT_EQ(coordinator->calls.back().at - lastCommit, 2000ms);

  // A moved remote head syncs once at the next check.
  controller.setChangeChecksActive(true);
  settle();
  coordinator->remote = "bbbb2222";
  platform::testing::awaitBlocking(registry->setRemoteHead(std::optional<std::string>("aaaa1111"), bench.account()));
  advance(31s);
  EXPECT_EQ(activations(), 3);

  // Sign-out during an activation: retirement once, after the activation ended.
  coordinator->holdNext(Op::activate);
  controller.syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return coordinator->isHolding(); }));
  platform::testing::awaitBlocking(bench.session->signOut());
  settle();
  EXPECT_EQ(coordinator->count(Op::retainLocalNotesAfterSession), 0);
  coordinator->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return coordinator->count(Op::retainLocalNotesAfterSession) == 1; }));
  settle();
  EXPECT_EQ(coordinator->count(Op::retainLocalNotesAfterSession), 1);
  EXPECT_FALSE(controller.activation());
  EXPECT_FALSE(controller.isActivating());
}

TEST_F(SyncControllerTest, DeletionRecordsThePendingDeletionBeforeRetirement) {
  activated();
  std::optional<AccountRegistrySnapshot> atRetirement;
  coordinator->holdNext(Op::retainLocalNotesAfterSession);
  (void)platform::testing::awaitBlocking(bench.session->deleteAccount());
  ASSERT_TRUE(platform::testing::runUntil([&] { return coordinator->isHolding(); }));
  const auto snapshot = platform::testing::awaitBlocking(registry->load());
  EXPECT_EQ(snapshot.pendingDeletions, std::vector<AccountKey>{bench.account()});
  for (const auto& record : snapshot.accounts) EXPECT_FALSE(record.remoteHead);
  coordinator->release();
}

TEST_F(SyncControllerTest, FailingRegistryInTheHookStillRetiresOnce) {
  activated();
  registryFails = true;
  platform::testing::awaitBlocking(bench.session->signOut());
  ASSERT_TRUE(platform::testing::runUntil([&] { return coordinator->count(Op::retainLocalNotesAfterSession) == 1; }));
  settle();
  EXPECT_EQ(coordinator->count(Op::retainLocalNotesAfterSession), 1);
  EXPECT_FALSE(controller.activation());
}

struct FailureCase {
  const char* name;
  std::function<std::exception_ptr()> error;
  bool failed;
  bool offline;
  bool paused;
  bool decision;
  int retryAttempt;  // 0: no retry scheduled
};

TEST_F(SyncControllerTest, FailuresSetTheirStateAndRetryOrNot) {
  using Transport = AccountSyncTransportFailure;
  auto record = [](std::optional<std::int64_t> status) {
    VaskmereSyncError error;
    error.httpStatus = status;
    return error;
  };
  const FailureCase cases[] = {
      {"offline", [] { return std::make_exception_ptr(platform::HttpError(platform::HttpError::Kind::timedOut)); }, true, true, false, false, 1},
      {"route draining", [] { return std::make_exception_ptr(Transport::routeDraining()); }, true, true, false, false, 1},
      {"sync 503", [&] { return std::make_exception_ptr(Transport::sync(record(503), {})); }, true, false, true, false, 0},
      {"sync 500", [&] { return std::make_exception_ptr(Transport::sync(record(500), {})); }, true, false, false, false, 1},
      {"provisioning 503", [] { return std::make_exception_ptr(HTTPAccountSyncProvisioningFailure::http(503)); }, true, false, true, false, 0},
      {"decision", [] { return std::make_exception_ptr(AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision)); }, false, false, false, true, 0},
      {"cancelled", [] { return std::make_exception_ptr(platform::CancelledError()); }, true, false, false, false, 0},
      {"signed out", [] { return std::make_exception_ptr(AccountSessionFailure(AccountSessionFailure::Kind::signedOut)); }, true, false, false, false, 0},
      {"stale", [] { return std::make_exception_ptr(AccountSessionFailure(AccountSessionFailure::Kind::staleOperation)); }, true, false, false, false, 0},
  };
  activated();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.refresh(std::nullopt);
    settle();
    coordinator->activationFailures = {c.error()};
    const int before = activations();
    controller.refresh(bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == before + 1 && !controller.isActivating(); }));
    settle();
    EXPECT_EQ(controller.activationFailed(), c.failed);
    EXPECT_EQ(controller.failureIsOffline(), c.failed && c.offline);
    EXPECT_EQ(controller.pausedAvailability().has_value(), c.paused);
    EXPECT_EQ(controller.needsOtherAccountDecision(), c.decision);
    EXPECT_EQ(controller.retryAttempt(), c.retryAttempt);
    advance(2000ms);
    EXPECT_EQ(activations(), before + 1 + (c.retryAttempt > 0 ? 1 : 0));
    controller.refresh(std::nullopt);
    settle();
    controller.refresh(bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return !controller.isActivating() && controller.retryAttempt() == 0; }));
    settle();
  }
}

TEST_F(SyncControllerTest, BacksOffAndPausesUntilSyncNow) {
  activated();
  for (int failure = 0; failure < 7; ++failure)
    coordinator->activationFailures.push_back(std::make_exception_ptr(AccountSyncTransportFailure::routeDraining()));
  controller.syncNow();
  settle();
  const int expected[] = {2, 4, 8, 16, 32, 60, 60};
  for (int delay : expected) {
    const int before = activations();
    advance(std::chrono::seconds(delay) - 100ms);
    EXPECT_EQ(activations(), before) << delay;
    advance(100ms);
    EXPECT_EQ(activations(), before + 1) << delay;
  }
  EXPECT_EQ(controller.retryAttempt(), 0);  // the last of them succeeded

  VaskmereSyncError unavailable;
  unavailable.httpStatus = 503;
  coordinator->activationFailures = {std::make_exception_ptr(AccountSyncTransportFailure::sync(unavailable, {}))};
  controller.syncNow();
  settle();
  ASSERT_TRUE(controller.pausedAvailability());
  const int paused = activations();
  controller.localNotesCommitted();
  advance(5s);
  EXPECT_EQ(activations(), paused);
  controller.syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == paused + 1; }));
  EXPECT_FALSE(controller.pausedAvailability());
}

TEST_F(SyncControllerTest, CommitBurstsYieldOneActivationTwoSecondsAfterTheLast) {
  activated();
  controller.localNotesCommitted();
  const auto committed = clock.now();
  advance(2500ms);
  ASSERT_EQ(activations(), 2);
  EXPECT_EQ(coordinator->calls.back().at - committed, 2000ms);

  for (int commit = 0; commit < 100; ++commit) {
    controller.localNotesCommitted();
    advance(10ms);
  }
  advance(3s);
  EXPECT_EQ(activations(), 3);
}

TEST_F(SyncControllerTest, RequestsDuringAnActivationAreSupersededOnce) {
  activated();
  coordinator->holdNext(Op::activate);
  controller.syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return coordinator->isHolding(); }));
  controller.syncNow();
  controller.syncNow();
  const int before = activations();
  coordinator->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == before + 1 && !controller.isActivating(); }));
  settle();
  EXPECT_EQ(activations(), before + 1);

  // Another account mid-activation: the first result is dropped.
  coordinator->holdNext(Op::activate);
  controller.syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return coordinator->isHolding(); }));
  const AccountKey other{testing::AccountSessionBench::kEnvironment, "someone-else"};
  const auto synced = controller.lastSyncedAt();
  wall += std::chrono::hours(1);
  controller.refresh(other);
  coordinator->release();
  // The second task finds the session signed in to another account and stops as stale.
  ASSERT_TRUE(platform::testing::runUntil([&] { return controller.activationFailed() && !controller.isActivating(); }));
  EXPECT_EQ(controller.lastSyncedAt(), synced);
  EXPECT_EQ(controller.retryAttempt(), 0);

  // Nothing requested: the activation is forgotten and nothing starts.
  controller.refresh(std::nullopt);
  settle();
  EXPECT_FALSE(controller.activation());
  EXPECT_FALSE(controller.activationFailed());
  EXPECT_FALSE(controller.isActivating());
}

TEST_F(SyncControllerTest, DecisionIsPreparedThenActivatedAndPostponementHolds) {
  coordinator->activationFailures = {std::make_exception_ptr(
      AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision))};
  controller.refresh(bench.account());
  ASSERT_TRUE(platform::testing::runUntil([&] { return controller.needsOtherAccountDecision(); }));
  controller.postponeOtherAccountNotes();
  controller.refresh(bench.account());
  settle();
  EXPECT_TRUE(controller.isOtherAccountDecisionPostponed());
  EXPECT_EQ(activations(), 1);
  controller.localNotesCommitted();
  advance(5s);
  EXPECT_EQ(activations(), 1);

  coordinator->activationFailures = {std::make_exception_ptr(
      AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision))};
  controller.syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return controller.needsOtherAccountDecision(); }));
  controller.chooseOtherAccountNotes(OtherAccountNotesDecision::keepSeparate);
  ASSERT_TRUE(platform::testing::runUntil([&] { return controller.activation().has_value(); }));
  ASSERT_GE(coordinator->calls.size(), 2u);
  const auto& prepare = coordinator->calls[coordinator->calls.size() - 2];
  EXPECT_EQ(prepare.operation, Op::prepareOtherAccountDecision);
  EXPECT_EQ(prepare.decision, OtherAccountNotesDecision::keepSeparate);
  EXPECT_EQ(coordinator->calls.back().operation, Op::activate);
}

TEST_F(SyncControllerTest, HeadChecksBackOffOnTheMonotonicClock) {
  activated();
  controller.setChangeChecksActive(true);
  advance(100ms);
  const int first = coordinator->count(Op::remoteHead);
  EXPECT_EQ(first, 1);  // at once on activation
  for (int failure = 0; failure < 5; ++failure)
    coordinator->headFailures.push_back(std::make_exception_ptr(std::runtime_error("remote unreadable")));
  wall -= std::chrono::hours(1);  // never consulted by the checks
  const int gaps[] = {30, 60, 120, 240, 300, 300, 30};
  for (int gap : gaps) {
    const int before = coordinator->count(Op::remoteHead);
    advance(std::chrono::seconds(gap) - 100ms);
    EXPECT_EQ(coordinator->count(Op::remoteHead), before) << gap;
    advance(100ms);
    EXPECT_EQ(coordinator->count(Op::remoteHead), before + 1) << gap;
  }
  controller.setChangeChecksActive(false);
  const auto timers = counting.started;
  advance(10min);
  EXPECT_EQ(counting.started, timers);
}

TEST_F(SyncControllerTest, IdleHourReadsEveryThirtySecondsAndStartsNoOtherTimer) {
  activated();
  controller.setChangeChecksActive(true);
  advance(100ms);
  const auto timers = counting.started;
  const int reads = coordinator->count(Op::remoteHead);
  advance(1h);
  EXPECT_EQ(coordinator->count(Op::remoteHead) - reads, 120);
  EXPECT_EQ(counting.started - timers, 120u);
  EXPECT_EQ(activations(), 1);
}

TEST_F(SyncControllerTest, RecoveryWaitsForTheActivationAndHandsOutCredentials) {
  EXPECT_THROW(platform::testing::awaitBlocking(controller.libraryRecoveryCredentials(bench.account())),
               AccountDatabaseCoordinatorFailure);
  coordinator->holdNext(Op::activate);
  controller.refresh(bench.account());
  ASSERT_TRUE(platform::testing::runUntil([&] { return coordinator->isHolding(); }));
  bool suspended = false;
  auto suspension = suspendAndMark(controller, suspended);
  settle();
  EXPECT_FALSE(suspended);
  coordinator->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return suspended; }));
  EXPECT_EQ(activations(), 1);
  const AccountKey other{testing::AccountSessionBench::kEnvironment, "someone-else"};
  EXPECT_THROW(platform::testing::awaitBlocking(controller.libraryRecoveryCredentials(other)), LibraryRestoreFailure);
  const auto credentials = platform::testing::awaitBlocking(controller.libraryRecoveryCredentials(bench.account()));
  EXPECT_EQ(credentials.userID.toStdString(), bench.account().userID);

  controller.setChangeChecksActive(true);
  controller.resumeAfterLibraryRecovery();
  ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == 2 && !controller.isActivating(); }));
}

TEST_F(SyncControllerTest, CancelledTerminationRestartsChecksButNotTheDroppedRequest) {
  activated();
  controller.setChangeChecksActive(true);
  settle();
  controller.localNotesCommitted();
  controller.suspendPendingSync();
  const int reads = coordinator->count(Op::remoteHead);
  advance(5s);
  controller.resumeAfterCancelledTermination();
  advance(100ms);
  EXPECT_EQ(activations(), 1);
  EXPECT_EQ(coordinator->count(Op::remoteHead), reads + 1);
}

TEST_F(SyncControllerTest, DirtyRecordAfterActivationAsksForOneFollowUp) {
  activated();
  platform::testing::awaitBlocking(registry->setLocalState(AccountLocalState::dirtyUnsynced, bench.account()));
  controller.syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == 2 && !controller.isActivating(); }));
  settle();
  platform::testing::awaitBlocking(registry->setLocalState(AccountLocalState::ready, bench.account()));
  advance(1900ms);
  EXPECT_EQ(activations(), 2);
  advance(100ms);
  EXPECT_EQ(activations(), 3);
  advance(10s);
  EXPECT_EQ(activations(), 3);
}

TEST_F(SyncControllerTest, ReadBegunBeforeARefreshToAnotherAccountSyncsNothing) {
  activated();
  coordinator->remote = "bbbb2222";  // a read that finished would ask for a sync
  coordinator->holdNext(Op::remoteHead);
  controller.setChangeChecksActive(true);
  advance(100ms);
  ASSERT_TRUE(coordinator->isHolding());
  const AccountKey other{testing::AccountSessionBench::kEnvironment, "someone-else"};
  controller.refresh(other);
  coordinator->release();
  settle();
  EXPECT_EQ(activations(), 1);
  advance(2min);
  EXPECT_EQ(coordinator->count(Op::remoteHead), 1);
}

TEST_F(SyncControllerTest, InactiveWindowCancelsTheRunningRead) {
  activated();
  coordinator->remote = "bbbb2222";
  coordinator->holdNext(Op::remoteHead);
  controller.setChangeChecksActive(true);
  advance(100ms);
  ASSERT_TRUE(coordinator->isHolding());
  controller.setChangeChecksActive(false);
  coordinator->release();
  settle();
  EXPECT_EQ(activations(), 1);
  const auto timers = counting.started;
  advance(5min);
  EXPECT_EQ(counting.started, timers);
}

// States in which the controller arms no timer at all, with the window active.
TEST_F(SyncControllerTest, NoTimerWhileSignedOutPausedOrPostponed) {
  struct Case {
    const char* name;
    std::function<void(SyncControllerTest&)> enter;
  };
  const Case cases[] = {
      {"signed out", [](SyncControllerTest& t) { t.controller.refresh(std::nullopt); }},
      {"paused",
       [](SyncControllerTest& t) {
         t.coordinator->activationFailures = {std::make_exception_ptr(HTTPAccountSyncProvisioningFailure::http(503))};
         t.controller.syncNow();
       }},
      {"postponed",
       [](SyncControllerTest& t) {
         t.coordinator->activationFailures = {std::make_exception_ptr(AccountDatabaseCoordinatorFailure(
             AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision))};
         t.controller.syncNow();
         ASSERT_TRUE(platform::testing::runUntil([&] { return t.controller.needsOtherAccountDecision(); }));
         t.controller.postponeOtherAccountNotes();
       }},
  };
  activated();
  controller.setChangeChecksActive(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.enter(*this);
    settle();
    const auto timers = counting.started;
    const int reads = coordinator->count(Op::remoteHead);
    controller.localNotesCommitted();
    advance(10min);
    EXPECT_EQ(counting.started, timers);
    EXPECT_EQ(coordinator->count(Op::remoteHead), reads);
    controller.refresh(std::nullopt);
    controller.refresh(bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return controller.activation() && !controller.isActivating(); }));
    settle();
  }
}

TEST_F(SyncControllerTest, PostponementLiftsForAnotherAccount) {
  coordinator->activationFailures = {std::make_exception_ptr(
      AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision))};
  controller.refresh(bench.account());
  ASSERT_TRUE(platform::testing::runUntil([&] { return controller.needsOtherAccountDecision(); }));
  controller.postponeOtherAccountNotes();
  controller.refresh(AccountKey{testing::AccountSessionBench::kEnvironment, "someone-else"});
  EXPECT_FALSE(controller.isOtherAccountDecisionPostponed());
  EXPECT_FALSE(controller.needsOtherAccountDecision());
}

TEST_F(SyncControllerTest, CheckOnActivationKeepsTheBackoffDateAfterAFailedRead) {
  activated();
  controller.setChangeChecksActive(true);
  advance(100ms);
  ASSERT_EQ(coordinator->count(Op::remoteHead), 1);
  coordinator->headFailures = {std::make_exception_ptr(std::runtime_error("remote unreadable"))};
  advance(30s);
  ASSERT_EQ(coordinator->count(Op::remoteHead), 2);
  controller.checkOnActivation();
  advance(59900ms);
  EXPECT_EQ(coordinator->count(Op::remoteHead), 2);
  advance(100ms);
  EXPECT_EQ(coordinator->count(Op::remoteHead), 3);
  // After a success it reads at once again.
  controller.checkOnActivation();
  advance(100ms);
  EXPECT_EQ(coordinator->count(Op::remoteHead), 4);
}

}  // namespace
}  // namespace pallimer
