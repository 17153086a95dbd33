// The end of the process: a library backup's wait, cancelled as its scheduler went with the
// application, ends once the work left behind is finished, without waiting out its interval; file
// work still on its thread is waited for, also when its coroutine took no hold of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <QTimer>

#include "app/library_backup/library_backup_scheduler.h"
#include "platform/async/clock.h"
#include "platform/async/serial_executor.h"
#include "platform/async/utility_pool.h"
#include "platform/async/work_before_exit.h"
#include "platform/testing/run_until.h"
#include "ui/app/cancelled_work.h"

namespace pallimer {
namespace {

// Set when the frame of the sleep that holds it is gone, finished or destroyed.
struct FrameEnd {
  std::shared_ptr<bool> ended;
  ~FrameEnd() { *ended = true; }
};

QCoro::Task<void> steadySleep(double seconds, platform::CancellationToken token, std::shared_ptr<bool> ended) {
  static platform::SteadyClock clock;
  const FrameEnd end{std::move(ended)};
  co_await platform::sleep(clock, std::chrono::ceil<platform::Clock::Duration>(std::chrono::duration<double>(seconds)),
                           std::move(token));
}

TEST(FinishCancelledWork, ABackupWaitCancelledWithItsSchedulerEnds) {
  auto ended = std::make_shared<bool>(false);
  LibraryBackupScheduler::Sleep sleep = [ended](double seconds, platform::CancellationToken token) {
    return steadySleep(seconds, std::move(token), ended);
  };
  const LibraryDate now(std::chrono::system_clock::now());
  auto scheduler = std::make_unique<LibraryBackupScheduler>(120, [now] { return now; }, sleep);
  // A backup taken just now: the next one waits the whole interval.
  scheduler->start(now, [](platform::CancellationToken) -> QCoro::Task<void> { co_return; });
  ASSERT_TRUE(scheduler->isWaiting());

  // As the note store does when the application takes it down.
  scheduler->stop();
  scheduler.reset();
  EXPECT_FALSE(*ended);

  finishCancelledWork();
  EXPECT_TRUE(*ended);
}

// A read on a file thread that ends only once the process's last step runs the event loop, as
// work that is still under way when the application is gone: the event loop has returned, so
// nothing else would resume its coroutine.
TEST(FinishCancelledWork, FileWorkStillUnderWayIsWaitedFor) {
  auto ended = std::make_shared<bool>(false);
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  [](std::shared_ptr<platform::SerialExecutor> files, std::shared_future<void> released,
     std::shared_ptr<bool> ended) -> QCoro::Task<void> {
    const platform::WorkBeforeExit::Hold running = platform::WorkBeforeExit::hold();
    const FrameEnd end{std::move(ended)};
    auto read = [released] { released.wait(); };
    co_await files->run(std::move(read));
  }(std::make_shared<platform::SerialExecutor>("files"), released, ended);
  QTimer::singleShot(0, [release] { release->set_value(); });

  finishCancelledWork();
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(platform::WorkBeforeExit::pending().expired());
}

// A job of the store's database worker (a commit on leaving the application, the collection after
// it) or of the utility pool that is still running when the application is gone: its thread must
// not run on into the process's end, and its coroutine must resume. The job is let go only by a
// timer of the event loop, which runs only if the process's last step waits for the job.
using Dispatch = QCoro::Task<void> (*)(platform::SerialExecutor&, std::function<void()>);

QCoro::Task<void> onSerialExecutor(platform::SerialExecutor& executor, std::function<void()> job) {
  co_await executor.run(std::move(job));
}

QCoro::Task<void> onUtilityPool(platform::SerialExecutor&, std::function<void()> job) {
  co_await platform::runOnUtilityPool(std::move(job));
}

QCoro::Task<void> awaitHeldJob(Dispatch dispatch, platform::SerialExecutor& executor, std::shared_future<void> released,
                               std::shared_ptr<bool> ended) {
  const FrameEnd end{std::move(ended)};
  QCoro::Task<void> running = dispatch(executor, [released] { released.wait(); });
  co_await running;
}

TEST(FinishCancelledWork, AJobOnAnotherThreadIsWaitedForWithoutAHoldOfItsCoroutine) {
  platform::SerialExecutor executor("worker");
  for (const auto& [name, dispatch] : {std::pair{"serial executor", &onSerialExecutor},
                                       std::pair{"utility pool", &onUtilityPool}}) {
    SCOPED_TRACE(name);
    auto ended = std::make_shared<bool>(false);
    std::promise<void> release;
    awaitHeldJob(dispatch, executor, release.get_future().share(), ended);
    // A timer, not a posted event: only a running event loop lets the job go.
    QTimer letGo;
    letGo.setSingleShot(true);
    letGo.callOnTimeout([&release] { release.set_value(); });
    letGo.start(0);

    finishCancelledWork();
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(platform::WorkBeforeExit::pending().expired());
    if (letGo.isActive()) {
      letGo.stop();
      release.set_value();
    }
    ASSERT_TRUE(platform::testing::runUntil([&] { return *ended; }));
  }
}

}  // namespace
}  // namespace pallimer
