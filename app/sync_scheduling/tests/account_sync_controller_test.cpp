// The sync controller against a real session signed in over the fake account service, a real
// registry in a temporary folder and the scripted coordinator; the controller's timers run on a
// fake clock of their own, counted by a CountingClock.
#include "app/sync_scheduling/account_sync_controller.h"

#include <gtest/gtest.h>

#include <tuple>

#include <QCoreApplication>
#include <QFile>

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/sync_scheduling/testing/signed_in_sync_bench.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Coordinator = testing::ScriptedAccountSyncCoordinator;
using Op = Coordinator::Operation;

// Turns the end of the suspension into a flag, so a test can watch it while it goes on releasing
// held calls; blocking on the suspension would leave no chance to do so. Both references must
// outlive the coroutine.
QCoro::Task<void> suspendAndMark(AccountSyncController& controller, bool& suspended) {
  co_await controller.suspendForLibraryRecovery();
  suspended = true;
}

class SyncControllerTest : public ::testing::Test {
 public:
  // Before the fixture's members, whose sessions and registry need the application.
  static void SetUpTestSuite() { platform::testing::coreApplication(); }

  // Lets the work the last step started come back to the main thread: registry jobs are FIFO, so
  // a load queued behind them returns after them; repeated until a pass changes nothing.
  void settle() {
    std::tuple<std::size_t, std::size_t, std::size_t> seen;
    int quietPasses = 0;
    while (quietPasses < 2) {
      // These turns let pending work queue its registry jobs; the turns after the load deliver
      // what those jobs produced.
      for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
      (void)platform::testing::awaitBlocking(live.registry->load());
      for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
      // A call held by the coordinator changes none of these three numbers, so settle() returns
      // while it is still waiting. The tests rely on that to look at the controller in the middle
      // of an operation.
      const auto now = std::make_tuple(live.coordinator->calls.size(), live.counting.started, live.clock.pendingTimers());
      quietPasses = now == seen ? quietPasses + 1 : 0;
      seen = now;
    }
  }
  // Moves the controller's clock in 100 ms steps, settling after each step in which a timer fired,
  // so no work is in flight while time moves on.
  void advance(std::chrono::milliseconds step) {
    // The end is fixed up front and the last step is shortened to fit: 250 ms runs as 100, 100 and
    // 50, so the clock stops exactly at the time asked for.
    const auto end = live.clock.now() + step;
    while (live.clock.now() < end) {
      const auto pending = live.clock.pendingTimers();
      const auto started = live.counting.started;
      live.clock.advance(std::min<std::chrono::milliseconds>(
          100ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - live.clock.now())));
      // Both numbers are compared because a timer that fires and is replaced at once leaves the
      // pending count unchanged, while the started count still goes up.
      if (live.clock.pendingTimers() != pending || live.counting.started != started) settle();
    }
  }
  // Signed in, activated once, nothing pending.
  void activated() {
    live.controller->refresh(live.bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return live.controller->activation() && !live.controller->isActivating(); }));
    settle();
  }
  // Counts attempts, not successes: the coordinator records a call before it holds or fails it.
  int activations() const { return live.coordinator->count(Op::activate); }

  // Declared before live, because the hook reads it and the registry could reach the hook while
  // the bench is still being built.
  bool registryFails = false;
  testing::SignedInSyncBench live{[this](AccountRegistry::WritePoint) {
    if (registryFails) throw std::runtime_error("registry write refused");
  }};
};

// Walks one controller through a whole session, so each part starts from the state the part before
// it left behind, and the activation counts add up: 1 after the refresh, 2 after the commits, 3
// after the moved head.
TEST_F(SyncControllerTest, EndToEndFromRefreshToSignOut) {
  int presentations = 0;
  live.controller->presentationDidChange = [&] { ++presentations; };
  activated();
  ASSERT_EQ(activations(), 1);
  // With the clocks still, the session is expected to return the token it already gave the
  // controller, so the two can be compared.
  const auto fresh = platform::testing::awaitBlocking(live.bench.session->ensureFresh());
  EXPECT_EQ(live.coordinator->calls.front().session->accessToken, fresh.accessToken);
  EXPECT_EQ(live.controller->lastSyncedAt(), live.wall);
  EXPECT_GT(presentations, 0);

  // Three commits half a second apart: one activation, two seconds after the last.
  const auto lastCommit = live.clock.now() + 1000ms;
  for (int commit = 0; commit < 3; ++commit) {
    live.controller->localNotesCommitted();
    // No step follows the third commit, so the commits fall at 0, 500 and 1000 ms. The activation
    // is due at 3000 ms, inside the wait below, which ends at 4000 ms.
    if (commit < 2) advance(500ms);
  }
  advance(3000ms);
  ASSERT_EQ(activations(), 2);
  EXPECT_EQ(live.coordinator->calls.back().at - lastCommit, 2000ms);

  // A moved remote head syncs once at the next check.
  live.controller->setChangeChecksActive(true);
  // Lets the immediate first read finish while both heads are still equal, so it asks for no sync.
  settle();
  live.coordinator->remote = "bbbb2222";
  // Pins the registry to the old head, so the next read is sure to find a difference. The 31
  // seconds below cover one interval of 30 but not a second one.
  platform::testing::awaitBlocking(live.registry->setRemoteHead(std::optional<std::string>("aaaa1111"), live.bench.account()));
  advance(31s);
  EXPECT_EQ(activations(), 3);

  // Sign-out during an activation: retirement once, after the activation ended.
  live.coordinator->holdNext(Op::activate);
  live.controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->isHolding(); }));
  platform::testing::awaitBlocking(live.bench.session->signOut());
  settle();
  // The activation has been cancelled but is still held, so it keeps the operation slot and the
  // retirement has to wait.
  EXPECT_EQ(live.coordinator->count(Op::retainLocalNotesAfterSession), 0);
  live.coordinator->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->count(Op::retainLocalNotesAfterSession) == 1; }));
  settle();
  // Counted again after settling, to catch a second retirement started when the first one ended.
  EXPECT_EQ(live.coordinator->count(Op::retainLocalNotesAfterSession), 1);
  EXPECT_FALSE(live.controller->activation());
  EXPECT_FALSE(live.controller->isActivating());
}

TEST_F(SyncControllerTest, DeletionRecordsThePendingDeletionBeforeRetirement) {
  activated();
  std::optional<AccountRegistrySnapshot> atRetirement;
  // Holding the retirement freezes the moment it begins, so the registry loaded below shows what
  // had been written by then.
  live.coordinator->holdNext(Op::retainLocalNotesAfterSession);
  (void)platform::testing::awaitBlocking(live.bench.session->deleteAccount());
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->isHolding(); }));
  const auto snapshot = platform::testing::awaitBlocking(live.registry->load());
  EXPECT_EQ(snapshot.pendingDeletions, std::vector<AccountKey>{live.bench.account()});
  // endSession clears the head after it marks the deletion and before it tells the controller, so
  // both must be visible already.
  for (const auto& record : snapshot.accounts) EXPECT_FALSE(record.remoteHead);
  live.coordinator->release();
}

TEST_F(SyncControllerTest, FailingRegistryInTheHookStillRetiresOnce) {
  activated();
  // Switched on after the activation, which needs working registry writes itself. From here the
  // hook throws in the first write endSession tries.
  registryFails = true;
  platform::testing::awaitBlocking(live.bench.session->signOut());
  // The catch in endSession must still lead to sessionEnded, which is what asks for the
  // retirement.
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->count(Op::retainLocalNotesAfterSession) == 1; }));
  settle();
  EXPECT_EQ(live.coordinator->count(Op::retainLocalNotesAfterSession), 1);
  EXPECT_FALSE(live.controller->activation());
}

// One error with the controller state expected after a single attempt. The error is made by a
// function, so each row builds its own exception when its turn comes. The decision row is the one
// that does not count as failed, because the controller is then waiting for an answer.
struct FailureCase {
  const char* name;
  std::function<std::exception_ptr()> error;
  bool failed;
  bool offline;
  bool paused;
  bool decision;
  int retryAttempt;  // 0: no retry scheduled
};

// Each row starts signed out, scripts one failure, activates, checks the state and then lets the
// first retry delay pass. The rows share one controller, so a row must also clear up after itself
// with a successful activation.
TEST_F(SyncControllerTest, FailuresSetTheirStateAndRetryOrNot) {
  using Transport = AccountSyncTransportFailure;
  // Builds an engine record with nothing but a status, which is what separates the two sync rows:
  // 503 pauses without a retry, 500 retries.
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
    live.controller->refresh(std::nullopt);
    settle();
    // Assigning replaces the queue, so exactly one attempt fails and a retry would succeed.
    live.coordinator->activationFailures = {c.error()};
    const int before = activations();
    live.controller->refresh(live.bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == before + 1 && !live.controller->isActivating(); }));
    settle();
    EXPECT_EQ(live.controller->activationFailed(), c.failed);
    EXPECT_EQ(live.controller->failureIsOffline(), c.failed && c.offline);
    EXPECT_EQ(live.controller->pausedAvailability().has_value(), c.paused);
    EXPECT_EQ(live.controller->needsOtherAccountDecision(), c.decision);
    EXPECT_EQ(live.controller->retryAttempt(), c.retryAttempt);
    // The first delay is 1000 << 1, or 2000 ms. A row with retryAttempt 1 therefore reaches before
    // + 2 activations, while the others stay at before + 1.
    advance(2000ms);
    EXPECT_EQ(activations(), before + 1 + (c.retryAttempt > 0 ? 1 : 0));
    live.controller->refresh(std::nullopt);
    settle();
    // The queue is empty now, so this activation succeeds and takes the retry count back to 0 for
    // the next row.
    live.controller->refresh(live.bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return !live.controller->isActivating() && live.controller->retryAttempt() == 0; }));
    settle();
  }
}

// Two ways of waiting after a failure: a retry on a growing delay, and a pause that no timer or
// commit ends.
TEST_F(SyncControllerTest, BacksOffAndPausesUntilSyncNow) {
  activated();
  for (int failure = 0; failure < 7; ++failure)
    live.coordinator->activationFailures.push_back(std::make_exception_ptr(AccountSyncTransportFailure::routeDraining()));
  // Uses up the first of the seven failures. The retries after 2, 4, 8, 16, 32 and 60 seconds use
  // the other six, and the one after the second 60 succeeds.
  live.controller->syncNow();
  settle();
  // The sixth delay would be 64 seconds and is capped at 60; the seventh keeps the exponent of 6
  // and gives 60 again.
  const int expected[] = {2, 4, 8, 16, 32, 60, 60};
  for (int delay : expected) {
    const int before = activations();
    // Stopping 100 ms short and then taking the last step pins the retry to its exact time,
    // neither earlier nor later.
    advance(std::chrono::seconds(delay) - 100ms);
    EXPECT_EQ(activations(), before) << delay;
    advance(100ms);
    EXPECT_EQ(activations(), before + 1) << delay;
  }
  EXPECT_EQ(live.controller->retryAttempt(), 0);  // the last of them succeeded

  VaskmereSyncError unavailable;
  unavailable.httpStatus = 503;
  live.coordinator->activationFailures = {std::make_exception_ptr(AccountSyncTransportFailure::sync(unavailable, {}))};
  live.controller->syncNow();
  settle();
  ASSERT_TRUE(live.controller->pausedAvailability());
  const int paused = activations();
  // A commit would normally sync after 2 seconds, so 5 seconds without an activation show that the
  // pause holds against it.
  live.controller->localNotesCommitted();
  advance(5s);
  EXPECT_EQ(activations(), paused);
  // An explicit request is what ends the pause.
  live.controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == paused + 1; }));
  EXPECT_FALSE(live.controller->pausedAvailability());
}

TEST_F(SyncControllerTest, CommitBurstsYieldOneActivationTwoSecondsAfterTheLast) {
  activated();
  live.controller->localNotesCommitted();
  const auto committed = live.clock.now();
  // Longer than the 2-second delay on purpose: the exact time is read from the recorded call, not
  // from when the wait ended.
  advance(2500ms);
  ASSERT_EQ(activations(), 2);
  EXPECT_EQ(live.coordinator->calls.back().at - committed, 2000ms);

  // The commits fall from 0 to 990 ms, and each one moves the sync back. The activation is due at
  // 2990 ms, and the waits together reach 4000 ms, so a second one would have shown up in the
  // first second after it.
  for (int commit = 0; commit < 100; ++commit) {
    live.controller->localNotesCommitted();
    advance(10ms);
  }
  advance(3s);
  EXPECT_EQ(activations(), 3);
}

TEST_F(SyncControllerTest, RequestsDuringAnActivationAreSupersededOnce) {
  activated();
  live.coordinator->holdNext(Op::activate);
  live.controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->isHolding(); }));
  // Two requests arrive while one activation is held, and they must merge into a single follow-up.
  live.controller->syncNow();
  live.controller->syncNow();
  // The held call is already in this count, so before + 1 stands for the follow-up alone.
  const int before = activations();
  live.coordinator->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == before + 1 && !live.controller->isActivating(); }));
  settle();
  EXPECT_EQ(activations(), before + 1);

  // Another account mid-activation: the first result is dropped.
  live.coordinator->holdNext(Op::activate);
  live.controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->isHolding(); }));
  const AccountKey other{testing::AccountSessionBench::kEnvironment, "someone-else"};
  const auto synced = live.controller->lastSyncedAt();
  // Moves the wall clock so that the dropped activation, if it were wrongly taken as a success,
  // would leave a different lastSyncedAt.
  live.wall += std::chrono::hours(1);
  // The request changes while the call is held, so the result that release() lets through belongs
  // to an account nobody asks for now.
  live.controller->refresh(other);
  live.coordinator->release();
  // The second task finds the session signed in to another account and stops as stale.
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.controller->activationFailed() && !live.controller->isActivating(); }));
  EXPECT_EQ(live.controller->lastSyncedAt(), synced);
  // A stale session ends the attempt without a retry, so the count stays at 0 although
  // activationFailed is set.
  EXPECT_EQ(live.controller->retryAttempt(), 0);

  // Nothing requested: the activation is forgotten and nothing starts.
  live.controller->refresh(std::nullopt);
  settle();
  EXPECT_FALSE(live.controller->activation());
  EXPECT_FALSE(live.controller->activationFailed());
  EXPECT_FALSE(live.controller->isActivating());
}

TEST_F(SyncControllerTest, DecisionIsPreparedThenActivatedAndPostponementHolds) {
  // There is no activated() here: the very first activation has to run into the decision.
  live.coordinator->activationFailures = {std::make_exception_ptr(
      AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision))};
  live.controller->refresh(live.bench.account());
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.controller->needsOtherAccountDecision(); }));
  live.controller->postponeOtherAccountNotes();
  // Asking again for the same account must not lift the postponement, nor may the commit below.
  live.controller->refresh(live.bench.account());
  settle();
  EXPECT_TRUE(live.controller->isOtherAccountDecisionPostponed());
  EXPECT_EQ(activations(), 1);
  live.controller->localNotesCommitted();
  advance(5s);
  EXPECT_EQ(activations(), 1);

  live.coordinator->activationFailures = {std::make_exception_ptr(
      AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision))};
  // An explicit sync does try again in spite of the postponement. It meets the scripted error a
  // second time, which brings the question back.
  live.controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.controller->needsOtherAccountDecision(); }));
  live.controller->chooseOtherAccountNotes(OtherAccountNotesDecision::keepSeparate);
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.controller->activation().has_value(); }));
  ASSERT_GE(live.coordinator->calls.size(), 2u);
  // Change checks are off, so no head read can slip in and the last two calls are the preparation
  // and the activation that follows it.
  const auto& prepare = live.coordinator->calls[live.coordinator->calls.size() - 2];
  EXPECT_EQ(prepare.operation, Op::prepareOtherAccountDecision);
  EXPECT_EQ(prepare.decision, OtherAccountNotesDecision::keepSeparate);
  EXPECT_EQ(live.coordinator->calls.back().operation, Op::activate);
}

// The remote and the registry hold the same head throughout, so the reads ask for no sync and the
// spacing between them can be measured on its own.
TEST_F(SyncControllerTest, HeadChecksBackOffOnTheMonotonicClock) {
  activated();
  live.controller->setChangeChecksActive(true);
  advance(100ms);
  const int first = live.coordinator->count(Op::remoteHead);
  EXPECT_EQ(first, 1);  // at once on activation
  // After the first read succeeded, the next five fail and the one after them succeeds.
  for (int failure = 0; failure < 5; ++failure)
    live.coordinator->headFailures.push_back(std::make_exception_ptr(std::runtime_error("remote unreadable")));
  live.wall -= std::chrono::hours(1);  // never consulted by the checks
  // The first 30 follows a success. Failures one to three give 60, 120 and 240; the fourth would
  // give 480 and is capped at 300, and the fifth stays there. The successful read then brings the
  // gap back to 30.
  const int gaps[] = {30, 60, 120, 240, 300, 300, 30};
  for (int gap : gaps) {
    const int before = live.coordinator->count(Op::remoteHead);
    advance(std::chrono::seconds(gap) - 100ms);
    EXPECT_EQ(live.coordinator->count(Op::remoteHead), before) << gap;
    advance(100ms);
    EXPECT_EQ(live.coordinator->count(Op::remoteHead), before + 1) << gap;
  }
  live.controller->setChangeChecksActive(false);
  // Taken after the checks are switched off, so ten quiet minutes must not start a single timer.
  const auto timers = live.counting.started;
  advance(10min);
  EXPECT_EQ(live.counting.started, timers);
}

TEST_F(SyncControllerTest, IdleHourReadsEveryThirtySecondsAndStartsNoOtherTimer) {
  activated();
  live.controller->setChangeChecksActive(true);
  advance(100ms);
  const auto timers = live.counting.started;
  const int reads = live.coordinator->count(Op::remoteHead);
  advance(1h);
  // 3600 seconds at one read per 30 make 120 reads, with one timer for each. A larger timer count
  // would mean that something else was keeping the idle application awake.
  EXPECT_EQ(live.coordinator->count(Op::remoteHead) - reads, 120);
  EXPECT_EQ(live.counting.started - timers, 120u);
  EXPECT_EQ(activations(), 1);
}

TEST_F(SyncControllerTest, RecoveryWaitsForTheActivationAndHandsOutCredentials) {
  // Outside a recovery the credentials are refused, even for the account that is signed in.
  EXPECT_THROW(platform::testing::awaitBlocking(live.controller->libraryRecoveryCredentials(live.bench.account())),
               AccountDatabaseCoordinatorFailure);
  // The activation is held so that the suspension meets running work and has something to wait
  // for.
  live.coordinator->holdNext(Op::activate);
  live.controller->refresh(live.bench.account());
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->isHolding(); }));
  bool suspended = false;
  auto suspension = suspendAndMark(*live.controller, suspended);
  settle();
  // The suspension has cancelled the activation but must not finish while the call is still open.
  EXPECT_FALSE(suspended);
  live.coordinator->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return suspended; }));
  // The end of the activation calls for no new one, because the suspension is in force.
  EXPECT_EQ(activations(), 1);
  const AccountKey other{testing::AccountSessionBench::kEnvironment, "someone-else"};
  // The session is signed in, but not to this account, so the refusal comes from the account check
  // and not from the suspension check.
  EXPECT_THROW(platform::testing::awaitBlocking(live.controller->libraryRecoveryCredentials(other)), LibraryRestoreFailure);
  const auto credentials = platform::testing::awaitBlocking(live.controller->libraryRecoveryCredentials(live.bench.account()));
  EXPECT_EQ(credentials.userID.toStdString(), live.bench.account().userID);

  live.controller->setChangeChecksActive(true);
  live.controller->resumeAfterLibraryRecovery();
  // One more activation has to follow the recovery without a new refresh or syncNow from outside.
  ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == 2 && !live.controller->isActivating(); }));
}

TEST_F(SyncControllerTest, RetirementCutShortByRecoveryRunsAgainWhenItEnds) {
  activated();
  live.coordinator->holdNext(Op::retainLocalNotesAfterSession);
  platform::testing::awaitBlocking(live.bench.session->signOut());
  // The retirement is now running and held, so the recovery below begins in the middle of it.
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->isHolding(); }));
  bool suspended = false;
  auto suspension = suspendAndMark(*live.controller, suspended);
  // The coordinator answers the cancellation the suspension sent.
  live.coordinator->retirementFailure = std::make_exception_ptr(platform::CancelledError());
  live.coordinator->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return suspended; }));
  settle();
  // The retirement is pending again but must not start while the recovery lasts.
  EXPECT_EQ(live.coordinator->count(Op::retainLocalNotesAfterSession), 1);
  // The error came from the cancelled source during a suspension, so it is not shown as a failure.
  EXPECT_FALSE(live.controller->activationFailed());

  // The scripted error was used up by the first run, so the second retirement succeeds.
  live.controller->resumeAfterLibraryRecovery();
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->count(Op::retainLocalNotesAfterSession) == 2; }));
  settle();
  EXPECT_EQ(live.coordinator->count(Op::retainLocalNotesAfterSession), 2);
  EXPECT_FALSE(live.controller->activationFailed());
  EXPECT_FALSE(live.controller->activation());
}

TEST_F(SyncControllerTest, CancelledTerminationRestartsChecksButNotTheDroppedRequest) {
  activated();
  live.controller->setChangeChecksActive(true);
  settle();
  // This schedules a sync in 2 seconds, which the suspension on the next line drops.
  live.controller->localNotesCommitted();
  live.controller->suspendPendingSync();
  const int reads = live.coordinator->count(Op::remoteHead);
  // Goes past the time at which the dropped sync would have run.
  advance(5s);
  live.controller->resumeAfterCancelledTermination();
  advance(100ms);
  EXPECT_EQ(activations(), 1);
  // The checks read once, at once, and find the head unchanged, so neither they nor the old commit
  // lead to an activation.
  EXPECT_EQ(live.coordinator->count(Op::remoteHead), reads + 1);
}

// The flush at quit commits after the sync was suspended: that commit schedules no sync, neither
// while the process ends nor after a cancelled termination.
TEST_F(SyncControllerTest, ACommitAfterTheSuspensionAtQuitSchedulesNoSync) {
  activated();
  live.controller->suspendPendingSync();
  // The order is the point here: the commit comes after the suspension, so there is no scheduled
  // sync for the suspension to cancel, and the commit itself must not create one.
  live.controller->localNotesCommitted();
  advance(5s);
  EXPECT_EQ(activations(), 1);
  // Lifting the suspension must not bring the commit back either; 5 seconds would cover its
  // 2-second delay.
  live.controller->resumeAfterCancelledTermination();
  advance(5s);
  EXPECT_EQ(activations(), 1);
}

TEST_F(SyncControllerTest, DirtyRecordAfterActivationAsksForOneFollowUp) {
  activated();
  // Marks the record as holding unsynced notes, which the controller finds when the next
  // activation ends.
  platform::testing::awaitBlocking(live.registry->setLocalState(AccountLocalState::dirtyUnsynced, live.bench.account()));
  live.controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == 2 && !live.controller->isActivating(); }));
  settle();
  // Put back to ready before the follow-up runs; otherwise that activation would find the record
  // dirty too and ask for another.
  platform::testing::awaitBlocking(live.registry->setLocalState(AccountLocalState::ready, live.bench.account()));
  // Together with the next step this makes 2000 ms, so the follow-up keeps the same delay as a
  // commit.
  advance(1900ms);
  EXPECT_EQ(activations(), 2);
  advance(100ms);
  EXPECT_EQ(activations(), 3);
  // Long enough for a second follow-up to appear if the first had asked for one.
  advance(10s);
  EXPECT_EQ(activations(), 3);
}

TEST_F(SyncControllerTest, ReadBegunBeforeARefreshToAnotherAccountSyncsNothing) {
  activated();
  live.coordinator->remote = "bbbb2222";  // a read that finished would ask for a sync
  live.coordinator->holdNext(Op::remoteHead);
  live.controller->setChangeChecksActive(true);
  advance(100ms);
  // The read is open at this point, so the refresh below changes the account underneath it.
  ASSERT_TRUE(live.coordinator->isHolding());
  const AccountKey other{testing::AccountSessionBench::kEnvironment, "someone-else"};
  live.controller->refresh(other);
  live.coordinator->release();
  settle();
  // The old read returns a moved head but belongs to the earlier account. The attempt for the
  // other account stops as stale before it reaches the coordinator, so it adds no call either.
  EXPECT_EQ(activations(), 1);
  // Four intervals of 30 seconds pass. Without an activation for the new account there is nothing
  // to check, so no further read starts.
  advance(2min);
  EXPECT_EQ(live.coordinator->count(Op::remoteHead), 1);
}

TEST_F(SyncControllerTest, InactiveWindowCancelsTheRunningRead) {
  activated();
  live.coordinator->remote = "bbbb2222";
  live.coordinator->holdNext(Op::remoteHead);
  live.controller->setChangeChecksActive(true);
  advance(100ms);
  ASSERT_TRUE(live.coordinator->isHolding());
  live.controller->setChangeChecksActive(false);
  // The scripted read ignores its cancellation and still returns the moved head; the controller
  // has to drop that answer.
  live.coordinator->release();
  settle();
  EXPECT_EQ(activations(), 1);
  const auto timers = live.counting.started;
  advance(5min);
  // The dropped read must not arm the timer for a next check when it ends.
  EXPECT_EQ(live.counting.started, timers);
}

// States in which the controller arms no timer at all, with the window active.
TEST_F(SyncControllerTest, NoTimerWhileSignedOutPausedOrPostponed) {
  // enter brings the fixture into one state. It takes the fixture as an argument because the
  // lambdas capture nothing.
  struct Case {
    const char* name;
    std::function<void(SyncControllerTest&)> enter;
  };
  const Case cases[] = {
      {"signed out", [](SyncControllerTest& t) { t.live.controller->refresh(std::nullopt); }},
      {"paused",
       [](SyncControllerTest& t) {
         t.live.coordinator->activationFailures = {std::make_exception_ptr(HTTPAccountSyncProvisioningFailure::http(503))};
         t.live.controller->syncNow();
       }},
      {"postponed",
       [](SyncControllerTest& t) {
         t.live.coordinator->activationFailures = {std::make_exception_ptr(AccountDatabaseCoordinatorFailure(
             AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision))};
         t.live.controller->syncNow();
         // The question must be open before it can be postponed. An ASSERT that fails here leaves
         // the lambda, not the test.
         ASSERT_TRUE(platform::testing::runUntil([&] { return t.live.controller->needsOtherAccountDecision(); }));
         t.live.controller->postponeOtherAccountNotes();
       }},
  };
  activated();
  live.controller->setChangeChecksActive(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.enter(*this);
    settle();
    // Taken after settling, so timers that were started on the way into the state do not count.
    const auto timers = live.counting.started;
    const int reads = live.coordinator->count(Op::remoteHead);
    // The event that would normally arm the 2-second timer. The ten minutes after it would also
    // cover twenty head checks.
    live.controller->localNotesCommitted();
    advance(10min);
    EXPECT_EQ(live.counting.started, timers);
    EXPECT_EQ(live.coordinator->count(Op::remoteHead), reads);
    // Passing through no account clears the pause or the postponement, which a refresh to the same
    // account alone would not lift. The activation that follows gives the next row a normal start.
    live.controller->refresh(std::nullopt);
    live.controller->refresh(live.bench.account());
    ASSERT_TRUE(platform::testing::runUntil([&] { return live.controller->activation() && !live.controller->isActivating(); }));
    settle();
  }
}

TEST_F(SyncControllerTest, PostponementLiftsForAnotherAccount) {
  live.coordinator->activationFailures = {std::make_exception_ptr(
      AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision))};
  live.controller->refresh(live.bench.account());
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.controller->needsOtherAccountDecision(); }));
  live.controller->postponeOtherAccountNotes();
  // The two checks below come without a turn of the event loop, so the refresh itself has to clear
  // both flags.
  live.controller->refresh(AccountKey{testing::AccountSessionBench::kEnvironment, "someone-else"});
  EXPECT_FALSE(live.controller->isOtherAccountDecisionPostponed());
  EXPECT_FALSE(live.controller->needsOtherAccountDecision());
}

TEST_F(SyncControllerTest, CheckOnActivationKeepsTheBackoffDateAfterAFailedRead) {
  activated();
  live.controller->setChangeChecksActive(true);
  advance(100ms);
  ASSERT_EQ(live.coordinator->count(Op::remoteHead), 1);
  // One failure for the read due at 30 seconds, which sets the next one 60 seconds later.
  live.coordinator->headFailures = {std::make_exception_ptr(std::runtime_error("remote unreadable"))};
  advance(30s);
  ASSERT_EQ(live.coordinator->count(Op::remoteHead), 2);
  // Coming back to the window must not shorten the wait: 59.9 seconds pass without a read, and the
  // last 100 ms bring it.
  live.controller->checkOnActivation();
  advance(59900ms);
  EXPECT_EQ(live.coordinator->count(Op::remoteHead), 2);
  advance(100ms);
  EXPECT_EQ(live.coordinator->count(Op::remoteHead), 3);
  // After a success it reads at once again.
  live.controller->checkOnActivation();
  advance(100ms);
  EXPECT_EQ(live.coordinator->count(Op::remoteHead), 4);
}

}  // namespace
}  // namespace pallimer
