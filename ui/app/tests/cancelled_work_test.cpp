// The end of the process: a library backup's wait, cancelled as its scheduler went with the
// application, ends once the work left behind is finished, without waiting out its interval; file
// work still on its thread is waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <QTimer>

#include "app/library_backup/library_backup_scheduler.h"
#include "platform/async/clock.h"
#include "platform/async/serial_executor.h"
#include "platform/async/work_before_exit.h"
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

}  // namespace
}  // namespace pallimer
