/*
 * Checks when LibraryBackupScheduler waits, runs and forgets, without any real time passing. The
 * fixture gives the scheduler three callbacks, for the time, the sleep and the operation, all
 * driven by one fake clock, and logs requested waits in sleeps and run start times in starts. A
 * test starts the scheduler, moves the clock with advance and compares the logs. Clock zero reads
 * as second 1000, so a run due after 90 seconds shows as 1090.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include <QCoreApplication>

#include "app/library_backup/library_backup_scheduler.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeClock;

constexpr double kInterval = 120;

// A fake clock drives both the scheduler's now and its sleep; the backup operation records when it
// started, may take time on the same clock, and fails when told to.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() { platform::testing::coreApplication(); }
  // The fake clock never ends a wait by itself: stopping cancels what still waits, and the
  // cancellations arrive through the event loop.
  ~SchedulerTest() override {
    scheduler.stop();
    QCoreApplication::processEvents();
  }

  LibraryDate now() const {
    return fromSecondsSinceRecordEpoch(1000) + std::chrono::duration<double>(clock.now().time_since_epoch());
  }
  double seconds() const { return secondsSinceRecordEpoch(now()); }

  // Static with an explicit test pointer, so the coroutine frame holds its own copies of the
  // arguments and needs no lambda object to stay alive. The wait is logged before suspending, so a
  // test sees the request without moving the clock.
  static QCoro::Task<void> sleepOn(SchedulerTest* test, double seconds, platform::CancellationToken token) {
    test->sleeps.push_back(seconds);
    co_await platform::sleep(test->clock, std::chrono::duration_cast<platform::Clock::Duration>(
                                              std::chrono::duration<double>(seconds)),
                             std::move(token));
  }

  static QCoro::Task<void> backup(SchedulerTest* test, platform::CancellationToken token) {
    test->starts.push_back(test->seconds());
    // With the default length of zero the run ends without suspending. failRuns is read only after
    // this sleep, so a test can still change the outcome while a run is in progress.
    if (test->runLength > 0s) co_await platform::sleep(test->clock, test->runLength, token);
    if (test->failRuns) throw std::runtime_error("backup failed");
    ++test->successes;
  }

  LibraryBackupScheduler::Operation operation() {
    return [this](platform::CancellationToken token) { return backup(this, std::move(token)); };
  }

  // Moving the clock alone is not enough: the event loop must turn before the continuations of
  // ended waits have run and the logs can be compared.
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    QCoreApplication::processEvents();
  }

  FakeClock clock;
  std::vector<double> sleeps;
  std::vector<double> starts;
  int successes = 0;
  bool failRuns = false;
  std::chrono::milliseconds runLength = 0ms;
  // Declared last so that it is built after, and destroyed before, the clock and logs its
  // callbacks use.
  LibraryBackupScheduler scheduler{kInterval, [this] { return now(); },
                                   [this](double s, platform::CancellationToken t) { return sleepOn(this, s, t); }};
};

TEST_F(SchedulerTest, FirstRunWithoutALastBackupFollowsAtOnce) {
  scheduler.start(std::nullopt, operation());
  EXPECT_EQ(sleeps, std::vector<double>{0});
  advance(0ms);
  EXPECT_EQ(starts, std::vector<double>{1000});
  EXPECT_FALSE(scheduler.hasPendingWork());
  EXPECT_FALSE(scheduler.isWaiting());
  EXPECT_FALSE(scheduler.isRunning());
}

TEST_F(SchedulerTest, FirstRunIsTimedFromTheLastBackup) {
  struct Case {
    double lastBackupAge;  // seconds before now; negative: in the future
    double wait;
  };
  // The wait is the interval minus the age, held between 0 and 120: age 30 gives 90, age 600 would
  // give -480 and becomes 0, age -60 would give 180 and becomes 120. A last backup dated in the
  // future therefore can't delay the first run beyond one interval.
  const Case cases[] = {{30, 90}, {600, 0}, {120, 0}, {0, 120}, {-60, 120}};
  for (const Case& c : cases) {
    sleeps.clear();
    scheduler.start(now() - std::chrono::duration<double>(c.lastBackupAge), operation());
    EXPECT_EQ(sleeps, std::vector<double>{c.wait}) << c.lastBackupAge;
  }
}

TEST_F(SchedulerTest, ChangesDuringOneWaitMakeOneRun) {
  scheduler.start(now() - 30s, operation());
  for (int i = 0; i < 5; ++i) {
    advance(10s);
    scheduler.markChanged();
  }
  // The clock stands at 1050 after five steps, so this reaches 1090, the time set by the start.
  // The changes neither moved that time nor queued further runs, as the next 1000 seconds show.
  advance(40s);
  EXPECT_EQ(starts, std::vector<double>{1090});
  EXPECT_FALSE(scheduler.hasPendingWork());
  advance(1000s);
  EXPECT_EQ(starts.size(), 1u);
}

TEST_F(SchedulerTest, AChangeDuringARunLeadsToASecondRunAnIntervalAfterTheFirstStart) {
  runLength = 10s;
  scheduler.start(std::nullopt, operation());
  advance(0ms);
  ASSERT_TRUE(scheduler.isRunning());
  scheduler.markChanged();
  EXPECT_FALSE(scheduler.isWaiting());  // never a timer while a run is in progress
  advance(10s);
  EXPECT_TRUE(scheduler.isWaiting());
  // The run lasted from 1000 to 1010 and the interval counts from its start: 1000 + 120 - 1010 =
  // 110.
  EXPECT_EQ(sleeps.back(), 110);
  advance(110s);
  advance(10s);
  EXPECT_EQ(starts, (std::vector<double>{1000, 1120}));
  EXPECT_FALSE(scheduler.hasPendingWork());
}

TEST_F(SchedulerTest, ARunLongerThanTheIntervalIsFollowedAtOnce) {
  runLength = 200s;
  scheduler.start(std::nullopt, operation());
  advance(0ms);
  scheduler.markChanged();
  advance(200s);
  // The next run was due at 1120 but the first ended at 1200, so the remaining wait of -80 is
  // raised to 0.
  EXPECT_EQ(sleeps.back(), 0);
  advance(0ms);
  EXPECT_EQ(starts, (std::vector<double>{1000, 1200}));
}

TEST_F(SchedulerTest, AFailedRunIsRetriedAnIntervalAfterItsStartAndSuccessClearsTheError) {
  failRuns = true;
  scheduler.start(std::nullopt, operation());
  advance(0ms);
  EXPECT_NE(scheduler.lastError(), nullptr);
  // A failed run leaves the work pending by itself; no markChanged is needed for the retry.
  EXPECT_TRUE(scheduler.hasPendingWork());
  EXPECT_EQ(sleeps.back(), 120);
  failRuns = false;
  advance(120s);
  EXPECT_EQ(starts, (std::vector<double>{1000, 1120}));
  EXPECT_EQ(scheduler.lastError(), nullptr);
  EXPECT_FALSE(scheduler.hasPendingWork());
}

TEST_F(SchedulerTest, StopDuringARunForgetsItsOutcomeAndAStartWaitsForItToEnd) {
  runLength = 30s;
  scheduler.start(std::nullopt, operation());
  advance(0ms);
  ASSERT_TRUE(scheduler.isRunning());
  scheduler.stop();
  EXPECT_TRUE(scheduler.isRunning());  // finishing: the old run still holds its handle
  // The stop cancelled the run's sleep; its end arrives through the event loop.
  failRuns = true;
  // Starting while the old run is still finishing must not set a timer yet. The new start's wait
  // begins only once the event loop has delivered the old run's end.
  scheduler.start(std::nullopt, operation());
  EXPECT_FALSE(scheduler.isWaiting());
  QCoreApplication::processEvents();
  EXPECT_FALSE(scheduler.isRunning());
  EXPECT_EQ(scheduler.lastError(), nullptr);  // the old run's failure belongs to no generation
  EXPECT_TRUE(scheduler.isWaiting());
  EXPECT_TRUE(scheduler.hasPendingWork());
  // Holds however the cancelled sleep ends, since failRuns would throw before the count is raised.
  EXPECT_EQ(successes, 0);
}

TEST_F(SchedulerTest, StopDuringAWaitCancelsTheRun) {
  scheduler.start(now() - 30s, operation());
  scheduler.stop();
  EXPECT_FALSE(scheduler.isWaiting());
  advance(1000s);
  EXPECT_TRUE(starts.empty());
  EXPECT_FALSE(scheduler.hasPendingWork());
}

TEST_F(SchedulerTest, MarkChangedWithoutStartDoesNothing) {
  scheduler.markChanged();
  EXPECT_FALSE(scheduler.hasPendingWork());
  EXPECT_FALSE(scheduler.isWaiting());
  scheduler.start(std::nullopt, operation());
  scheduler.stop();
  scheduler.markChanged();
  EXPECT_FALSE(scheduler.hasPendingWork());
  // The single entry is the wait asked for by start; the markChanged calls before the start and
  // after the stop added none.
  EXPECT_TRUE(sleeps.size() == 1);
}

TEST_F(SchedulerTest, CatchUpRecomputesAWaitingTimerOnly) {
  // Nothing pending: no effect.
  scheduler.catchUp();
  EXPECT_TRUE(sleeps.empty());

  scheduler.start(now() - 30s, operation());
  EXPECT_EQ(sleeps, std::vector<double>{90});
  // Wall time moved on while the machine slept, but the monotonic wait did not.
  advance(60s);
  scheduler.catchUp();
  EXPECT_EQ(sleeps, (std::vector<double>{90, 30}));
  // Both the replaced 90 second wait and the new 30 second one would end at 1090. A single entry
  // in starts shows that the replaced wait no longer triggers a run.
  advance(30s);
  EXPECT_EQ(starts, std::vector<double>{1090});

  // During a run: no effect.
  runLength = 50s;
  scheduler.markChanged();
  // The last run started at 1090, so the next begins at 1210 and, at 50 seconds long, is still in
  // progress for the checks below.
  advance(120s);
  ASSERT_TRUE(scheduler.isRunning());
  const auto before = sleeps.size();
  scheduler.markChanged();
  scheduler.catchUp();
  EXPECT_EQ(sleeps.size(), before);
}

TEST_F(SchedulerTest, DroppingTheSchedulerLeavesItsTasksHarmless) {
  bool ran = false;
  {
    LibraryBackupScheduler local(kInterval, [this] { return now(); },
                                 [this](double s, platform::CancellationToken t) { return sleepOn(this, s, t); });
    local.start(now() - 30s, [&ran](platform::CancellationToken) -> QCoro::Task<void> {
      ran = true;
      co_return;
    });
  }
  // Passes the 90 second wait the destroyed scheduler had asked for. The clock and ran outlive it,
  // so a late run would show up here.
  advance(200s);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pallimer
