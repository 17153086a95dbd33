/*
 * Tests coroutine tools: cancellation, sleeps on a clock, jobs on a serial worker and on a pool,
 * shared tasks and channels. A QCoro task runs as soon as it is called, up to its first real
 * suspension, so a test calls a coroutine, checks how far it got, then moves it on by advancing a
 * FakeClock, cancelling, sending a value or turning the event loop. Coroutines report through
 * references to the test's locals, which therefore have to outlive them. Where real threads or
 * timers take part, the tests mostly use awaitBlocking instead of stepping by hand.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThread>

#include "platform/async/cancellation.h"
#include "platform/async/channel.h"
#include "platform/async/clock.h"
#include "platform/async/serial_executor.h"
#include "platform/async/shared_task.h"
#include "platform/async/utility_pool.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/await_blocking.h"

using namespace std::chrono_literals;
using platform::CancellationSource;
using platform::CancelledError;
using platform::SerialExecutor;
using platform::SharedTask;
using platform::testing::FakeClock;
using platform::testing::awaitBlocking;

namespace {

class AsyncTest : public ::testing::Test {
protected:
    // The application is asked for before a test body runs, because turning the event loop and
    // comparing against its thread both need one.
    AsyncTest() { platform::testing::coreApplication(); }
    // Handles what is already queued and returns without waiting, so an event posted later by
    // another thread can be missed.
    void drainEvents() { QCoreApplication::processEvents(); }
};

// Starts a sleep and reports how it ended.
struct SleepOutcome {
    bool finished = false;
    bool cancelled = false;
};

// The clock and the outcome are held by reference across the suspension and must live until the
// sleep ends; the token is copied into the coroutine.
QCoro::Task<void> sleepAndRecord(platform::Clock &clock, std::chrono::milliseconds delay,
                                 platform::CancellationToken token, SleepOutcome &outcome) {
    try {
        co_await platform::sleep(clock, delay, token);
    } catch (const CancelledError &) {
        outcome.cancelled = true;
    }
    // Reached after both endings: an elapsed sleep sets finished alone, a cancelled one sets both
    // flags.
    outcome.finished = true;
}

TEST_F(AsyncTest, CancellationCallbacksRunOnceAndOnlyWhileRegistered) {
    CancellationSource source;
    int kept = 0, dropped = 0;
    // The returned registration has to be kept, since the callback stays registered for just as
    // long as that object lives.
    auto keep = source.token().onCancel([&] { ++kept; });
    { auto gone = source.token().onCancel([&] { ++dropped; }); }
    // The second registration ended with its block, so the cancel below must leave dropped at 0.
    EXPECT_FALSE(source.token().isCancelled());
    source.cancel();
    // Cancelling again must not call the kept callback a second time; kept would become 2.
    source.cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);

    int late = 0;
    auto afterwards = source.token().onCancel([&] { ++late; });
    EXPECT_EQ(late, 1) << "a callback registered on a cancelled token runs at once";
    EXPECT_THROW(source.token().throwIfCancelled(), CancelledError);
    // A token made without a source counts as not cancelled, so {} can stand for a sleep or read
    // that nobody cancels.
    EXPECT_NO_THROW(platform::CancellationToken().throwIfCancelled());
}

TEST_F(AsyncTest, SleepEndsWhenTheFakeClockPassesItsDelay) {
    FakeClock clock;
    SleepOutcome shorter, longer;
    // The longer sleep starts first, so ending in order of starting instead of order of deadline
    // would be noticed.
    auto a = sleepAndRecord(clock, 1000ms, {}, longer);
    auto b = sleepAndRecord(clock, 500ms, {}, shorter);
    // One millisecond short of the 500 ms deadline; turning the loop as well gives a resumption
    // queued too early the chance to show.
    clock.advance(499ms);
    drainEvents();
    EXPECT_FALSE(shorter.finished);
    clock.advance(1ms);
    // No loop turn comes between: advance() itself has to resume the sleeper before it returns.
    EXPECT_TRUE(shorter.finished);
    EXPECT_FALSE(longer.finished);
    // 499 + 1 + 500 reaches exactly 1000 ms, so a deadline counts as passed at the moment it is
    // reached.
    clock.advance(500ms);
    EXPECT_TRUE(longer.finished);
    EXPECT_FALSE(longer.cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(AsyncTest, NegativeDelaySleepsForNoTime) {
    FakeClock clock;
    SleepOutcome outcome;
    auto task = sleepAndRecord(clock, -5s, {}, outcome);
    // Time stands still here, yet the sleep must be over, so -5s behaves like a delay of zero.
    clock.advance(0ms);
    EXPECT_TRUE(outcome.finished);
}

TEST_F(AsyncTest, CancellationReachesASleepingCoroutineWithoutTimePassing) {
    FakeClock clock;
    CancellationSource source;
    SleepOutcome outcome;
    const auto start = clock.now();
    auto task = sleepAndRecord(clock, 1h, source.token(), outcome);
    // Turning the loop with the clock at rest must not end the sleep; otherwise the later checks
    // would prove nothing about cancelling.
    drainEvents();
    ASSERT_FALSE(outcome.finished);
    source.cancel();
    // The woken coroutine may be resumed through the event loop, so the loop gets a turn before
    // the outcome is read.
    drainEvents();
    EXPECT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the cancelled sleep drops its timer";
}

TEST_F(AsyncTest, AnAlreadyCancelledTokenFailsTheSleepBeforeAnyTimerStarts) {
    FakeClock clock;
    CancellationSource source;
    source.cancel();
    SleepOutcome outcome;
    auto task = sleepAndRecord(clock, 1s, source.token(), outcome);
    // Checked with no loop turn and no clock step, so the exception has to reach the coroutine
    // within the call that started it.
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(AsyncTest, CancellationFromAnotherThreadWakesARealSleepOnItsOwnThread) {
    platform::SteadyClock clock;
    CancellationSource source;
    QThread *resumedOn = nullptr;
    // The coroutine reaches its captures through this closure, which is why the lambda is a named
    // local that outlives the task.
    auto sleeper = [&]() -> QCoro::Task<bool> {
        try {
            co_await platform::sleep(clock, 1h, source.token());
        } catch (const CancelledError &) {
            resumedOn = QThread::currentThread();
            co_return true;
        }
        co_return false;
    };
    // Runs up to the suspension on this thread, which makes this the thread the sleeper has to
    // come back to.
    auto task = sleeper();
    std::thread canceller([&] { source.cancel(); });
    // This thread must wait here before it joins, so that it can resume the sleeper. With a delay
    // of one hour, a quick true can come from the cancel alone.
    const bool cancelled = awaitBlocking(task);
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST_F(AsyncTest, RealSleepEndsOnItsTimer) {
    platform::SteadyClock clock;
    const auto start = clock.now();
    awaitBlocking(platform::sleep(clock, 20ms));
    // Checks a lower bound alone, because a busy machine may wake the sleeper late but must not
    // wake it early.
    EXPECT_GE(clock.now() - start, 20ms);
}

TEST_F(AsyncTest, SerialExecutorRunsJobsOneAtATimeInQueueOrder) {
    SerialExecutor executor("test-serial");
    std::vector<int> ran;  // touched only on the worker
    // running counts the jobs inside the worker lambda at a given moment, and mostAtOnce keeps its
    // peak; with one job at a time the peak is 1.
    std::atomic<int> running{0}, mostAtOnce{0};
    std::atomic<bool> allOnWorker{true};
    QThread *const main = QThread::currentThread();
    // A plain bool is enough because it is written after the co_await, where the coroutine is
    // expected back on the main thread.
    bool allResumedOnMain = true;

    auto job = [&](int i) -> QCoro::Task<int> {
        int result = co_await executor.run([&, i] {
            mostAtOnce = std::max(mostAtOnce.load(), ++running);
            allOnWorker = allOnWorker && executor.isCurrent();
            // Stretches each job so that two running side by side would have time to overlap and
            // raise the peak to 2.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ran.push_back(i);
            --running;
            return i * 2;
        });
        allResumedOnMain = allResumedOnMain && QThread::currentThread() == main;
        co_return result;
    };
    std::vector<QCoro::Task<int>> tasks;
    // Each call queues its job before it returns, so all 200 are queued in the order 0 to 199
    // before the first is awaited.
    for (int i = 0; i < 200; ++i) tasks.push_back(job(i));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(awaitBlocking(tasks[size_t(i)]), i * 2);

    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[size_t(i)] = i;
    // Reading the plain vector here is sound because all 200 tasks have been awaited and no job
    // can still append to it.
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_TRUE(allOnWorker.load());
    EXPECT_TRUE(allResumedOnMain);
    // isCurrent() answers for the calling thread, and the test's own thread is not the worker.
    EXPECT_FALSE(executor.isCurrent());
}

TEST_F(AsyncTest, SerialExecutorHandsAJobsExceptionToItsAwaiter) {
    SerialExecutor executor("test-serial");
    auto failing = [&]() -> QCoro::Task<void> {
        co_await executor.run([] { throw std::runtime_error("job failed"); });
    };
    EXPECT_THROW(awaitBlocking(failing()), std::runtime_error);
    EXPECT_EQ(awaitBlocking(executor.run([] { return 7; })), 7) << "the worker survives a failed job";
}

TEST_F(AsyncTest, UtilityPoolRunsJobsOnALowerPriorityThreadAndResumesOnTheCaller) {
    const auto caller = std::this_thread::get_id();
    // On Linux niceness belongs to a thread, so passing gettid() reads the calling thread's value
    // and not that of the whole process.
    const int callerNiceness = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    struct Seen {
        std::thread::id thread;
        int niceness = 0;
    };
    // Takes both readings inside the job, so they describe the pool's thread and not the one that
    // awaits.
    auto job = [] { return Seen{std::this_thread::get_id(), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))}; };
    bool resumedOnCaller = false;
    auto run = [&]() -> QCoro::Task<Seen> {
        Seen seen = co_await platform::runOnUtilityPool(job);
        resumedOnCaller = std::this_thread::get_id() == caller;
        co_return seen;
    };
    const Seen seen = awaitBlocking(run());
    EXPECT_NE(seen.thread, caller);
    EXPECT_TRUE(resumedOnCaller);
    // Five steps below the caller, as far as the scheduler's lowest priority (19) allows.
    EXPECT_EQ(seen.niceness, std::min(callerNiceness + 5, 19));

    auto failing = [] { throw std::runtime_error("job failed"); };
    auto runFailing = [&]() -> QCoro::Task<void> { co_await platform::runOnUtilityPool(failing); };
    EXPECT_THROW(awaitBlocking(runFailing()), std::runtime_error);
    // The captured unique_ptr makes this lambda movable but not copyable, so the pool has to
    // accept a job without copying it.
    auto owned = [value = std::make_unique<int>(7)] { return *value; };
    EXPECT_EQ(awaitBlocking(platform::runOnUtilityPool(std::move(owned))), 7);
}

TEST_F(AsyncTest, SerialExecutorTakesJobsThatOwnTheirState) {
    SerialExecutor executor("test-serial");
    auto owned = std::make_unique<std::vector<int>>(std::vector<int>{1, 2, 3});
    auto total = awaitBlocking(executor.run([data = std::move(owned)] {
        int sum = 0;
        for (int value : *data) sum += value;
        // The result is move-only as well, so it has to be moved from the worker to the awaiter; 1
        // + 2 + 3 gives 6.
        return std::make_unique<int>(sum);
    }));
    EXPECT_EQ(*total, 6);
}

TEST_F(AsyncTest, SerialExecutorFinishesQueuedJobsBeforeItGoes) {
    std::atomic<int> done{0};
    // Declared outside the block so that the tasks outlive the executor and can still be awaited
    // after it is gone.
    std::vector<QCoro::Task<void>> tasks;
    {
        SerialExecutor executor("test-serial");
        // Code added after the co_await must not use the executor or this closure, as both may be
        // gone when the coroutine resumes.
        auto job = [&]() -> QCoro::Task<void> {
            co_await executor.run([&] {
                std::this_thread::sleep_for(1ms);
                ++done;
            });
        };
        for (int i = 0; i < 5; ++i) tasks.push_back(job());
    }
    // Read straight after the block, so the executor's destructor itself must have waited for all
    // five jobs.
    EXPECT_EQ(done.load(), 5);
    for (auto &task : tasks) awaitBlocking(task);
}

TEST_F(AsyncTest, SharedTaskHandsOneOutcomeToEveryAwaiter) {
    FakeClock clock;
    // The flag is a parameter and is thus copied into the coroutine, where it is still valid after
    // the sleep.
    auto produce = [&clock](bool fails) -> QCoro::Task<int> {
        co_await platform::sleep(clock, 10ms);
        if (fails) throw std::runtime_error("failed once");
        co_return 42;
    };
    // The same steps run for a value and for an exception; either way three awaiters must receive
    // the one outcome.
    for (const bool fails : {false, true}) {
        const SharedTask<int> shared = SharedTask<int>::start(produce(fails));
        std::vector<std::string> outcomes;
        // Takes the shared task by value, so each awaiter holds its own handle while it is
        // suspended.
        auto await = [&](SharedTask<int> task) -> QCoro::Task<void> {
            try {
                const int value = co_await task;
                outcomes.push_back(std::to_string(value));
            } catch (const std::runtime_error &error) {
                outcomes.push_back(error.what());
            }
        };
        auto first = await(shared);
        auto second = await(shared);
        EXPECT_TRUE(outcomes.empty());
        // Ends the producer's sleep and, with no loop turn, must also have resumed both waiters by
        // the time the third one asks.
        clock.advance(10ms);
        EXPECT_TRUE(shared.isDone());
        auto late = await(shared);  // a finished task answers at once
        const std::string expected = fails ? "failed once" : "42";
        EXPECT_EQ(outcomes, (std::vector<std::string>{expected, expected, expected}));
    }
}

TEST_F(AsyncTest, ACancelledWaitForASharedTaskEndsAloneAndTheTaskRunsOn) {
    FakeClock clock;
    auto produce = [&clock]() -> QCoro::Task<int> {
        co_await platform::sleep(clock, 10ms);
        co_return 7;
    };
    const SharedTask<int> shared = SharedTask<int>::start(produce());
    CancellationSource cancelFirst;
    std::vector<std::string> outcomes;
    auto await = [&](SharedTask<int> task, platform::CancellationToken token, std::string name) -> QCoro::Task<void> {
        try {
            auto wait = task.waitFor(token);
            const int value = co_await wait;
            outcomes.push_back(name + " " + std::to_string(value));
        } catch (const CancelledError &) {
            outcomes.push_back(name + " cancelled");
        }
    };
    auto first = await(shared, cancelFirst.token(), "first");
    auto second = await(shared, {}, "second");
    cancelFirst.cancel();
    drainEvents();
    // The second waiter has no entry yet: cancelling the first wait must neither end the other one
    // nor stop the producer.
    EXPECT_EQ(outcomes, std::vector<std::string>{"first cancelled"});
    EXPECT_FALSE(shared.isDone());
    clock.advance(10ms);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"first cancelled", "second 7"}));

    CancellationSource already;
    already.cancel();
    auto late = await(shared, already.token(), "late");  // a finished task answers, whatever the token
    EXPECT_EQ(outcomes.back(), "late 7");

    const SharedTask<int> running = SharedTask<int>::start(produce());
    auto early = await(running, already.token(), "early");  // cancelled before it waits: no wait at all
    EXPECT_EQ(outcomes.back(), "early cancelled");
    // Ends the second producer's sleep, which the cancelled wait left running, before the clock it
    // refers to is destroyed.
    clock.advance(10ms);
}

// Reads n values from the receiver, noting each and how the reading ended.
QCoro::Task<void> readInto(platform::ChannelReceiver<int> &receiver, std::vector<std::string> &seen, int n,
                           platform::CancellationToken token = {}) {
    try {
        for (int i = 0; i < n; ++i) {
            const auto value = co_await receiver.next(token);
            seen.push_back(value ? std::to_string(*value) : "end");
            // An empty value marks the end of the channel, so reading stops even if fewer than n
            // values have arrived.
            if (!value) co_return;
        }
    } catch (const CancelledError &) {
        seen.push_back("cancelled");
    }
}

TEST_F(AsyncTest, AChannelDeliversEveryValueInOrderWithoutBound) {
    auto channel = platform::makeChannel<int>({});
    auto &sender = channel.first;
    auto &receiver = channel.second;
    // Nobody reads yet, so each send has to store its value and return true without waiting for a
    // reader.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(sender.send(i));
    std::vector<std::string> seen;
    auto reader = readInto(receiver, seen, 1000);
    drainEvents();
    // Stops the test on a wrong count, because front() and back() on an empty vector would be
    // undefined.
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_EQ(seen.front(), "0");
    EXPECT_EQ(seen.back(), "999");

    // A waiting reader resumes on a later turn of its loop, not inside send().
    std::vector<std::string> later;
    // Asks for two values: the first read takes the 5 sent below, the second is still waiting when
    // the sender goes.
    auto waiting = readInto(receiver, later, 2);
    sender.send(5);
    EXPECT_TRUE(later.empty());
    drainEvents();
    EXPECT_EQ(later, std::vector<std::string>{"5"});
    sender = {};  // the sender goes: the reader sees the end
    drainEvents();
    EXPECT_EQ(later, (std::vector<std::string>{"5", "end"}));
}

TEST_F(AsyncTest, AChannelReaderIsCancelledAndDroppingItTellsTheOwnerOnce) {
    int dropped = 0;
    auto channel = platform::makeChannel<int>([&dropped] { ++dropped; });
    auto &sender = channel.first;
    auto &receiver = channel.second;
    CancellationSource cancel;
    std::vector<std::string> seen;
    auto reader = readInto(receiver, seen, 1, cancel.token());
    cancel.cancel();
    drainEvents();
    EXPECT_EQ(seen, std::vector<std::string>{"cancelled"});

    // Leaves one value unread, so the receiver is dropped while the channel still holds something.
    sender.send(1);
    {
        // A move hands over the reading end without ending it, so the callback must wait until
        // this new owner is destroyed at the end of the block.
        platform::ChannelReceiver<int> moved = std::move(receiver);
        EXPECT_EQ(dropped, 0);
    }
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(sender.send(2));  // nobody reads any more
    EXPECT_EQ(dropped, 1);
}

TEST_F(AsyncTest, AChannelTakesValuesFromAnotherThread) {
    auto channel = platform::makeChannel<int>({});
    auto &sender = channel.first;
    std::vector<std::string> seen;
    auto reader = readInto(channel.second, seen, 3);
    std::thread producer([&sender] {
        for (int i = 0; i < 3; ++i) sender.send(i);
    });
    // After the join all three sends are done, so what remains is for the reader to resume on this
    // thread.
    producer.join();
    // At most ten turns, so a lost wake-up shows as a failed comparison instead of a test that
    // hangs.
    for (int i = 0; i < 10 && seen.size() < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2"}));
}

} // namespace
