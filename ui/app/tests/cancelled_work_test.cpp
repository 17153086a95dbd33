// The end of the process: a library backup's wait, cancelled as its scheduler went with the
// application, ends once the work left behind is finished, without waiting out its interval.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/library_backup/library_backup_scheduler.h"
#include "platform/async/clock.h"
#include "platform/async/cancelled_work.h"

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

  platform::finishCancelledWork();
  EXPECT_TRUE(*ended);
}

}  // namespace
}  // namespace pallimer
