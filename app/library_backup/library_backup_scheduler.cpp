#include "app/library_backup/library_backup_scheduler.h"

#include <algorithm>
#include <chrono>

#include <QPointer>

#include "platform/async/clock.h"

namespace pallimer {
namespace {

LibraryDate systemNow() { return LibraryDate(std::chrono::system_clock::now()); }

QCoro::Task<void> steadySleep(double seconds, platform::CancellationToken token) {
  static platform::SteadyClock clock;
  const auto delay = std::chrono::ceil<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
  co_await platform::sleep(clock, delay, std::move(token));
}

}  // namespace

LibraryBackupScheduler::LibraryBackupScheduler(double interval, Now now, Sleep sleep, QObject* parent)
    : QObject(parent),
      now_(now ? std::move(now) : Now(systemNow)),
      sleep_(sleep ? std::move(sleep) : Sleep(steadySleep)),
      interval_(interval) {}

// Dropping the scheduler cancels nothing itself: its tasks end at their next look at it.
LibraryBackupScheduler::~LibraryBackupScheduler() = default;

void LibraryBackupScheduler::start(std::optional<LibraryDate> lastBackup, Operation operation) {
  stop();
  perform_ = std::move(operation);
  lastAttempt_ = lastBackup;
  ++revision_;
  schedule();
}

void LibraryBackupScheduler::markChanged() {
  if (!perform_) return;
  ++revision_;
  schedule();
}

void LibraryBackupScheduler::stop() {
  generation_ = QUuid::createUuid();
  if (timer_) timer_->cancel();
  timer_.reset();
  // The handle stays until the run ends, so no new run starts while an old one is finishing.
  if (operation_) operation_->cancel();
  perform_ = nullptr;
  revision_ = 0;
  savedRevision_ = 0;
  lastAttempt_.reset();
  lastError_ = nullptr;
}

void LibraryBackupScheduler::catchUp() {
  if (!perform_ || !hasPendingWork() || operation_) return;
  if (timer_) timer_->cancel();
  timer_.reset();
  schedule();
}

double LibraryBackupScheduler::delayBeforeNextRun() const {
  if (!lastAttempt_) return 0;
  const double elapsed = (now_() - *lastAttempt_).count();
  // A clock that went back waits a whole interval.
  return std::max(0.0, elapsed >= 0 ? interval_ - elapsed : interval_);
}

void LibraryBackupScheduler::schedule() {
  if (!hasPendingWork() || timer_ || operation_ || !perform_) return;
  timer_ = std::make_shared<platform::CancellationSource>();
  wait(this, sleep_, delayBeforeNextRun(), timer_->token(), generation_);
}

QCoro::Task<void> LibraryBackupScheduler::wait(QPointer<LibraryBackupScheduler> self, Sleep sleep, double delay,
                                               platform::CancellationToken token, QUuid generation) {
  try {
    co_await sleep(delay, token);
  } catch (...) {
    // A cancelled wait: the canceller cleared the timer. Any other failure leaves it set, so nothing
    // more is scheduled until the next start, stop or catchUp.
    co_return;
  }
  if (token.isCancelled() || !self || self->generation_ != generation) co_return;
  self->timer_.reset();
  self->run();
}

void LibraryBackupScheduler::run() {
  if (operation_ || !perform_) return;
  lastAttempt_ = now_();
  operation_ = std::make_shared<platform::CancellationSource>();
  lastRun_ = platform::SharedTask<>::start(perform(this, perform_, operation_->token(), generation_, revision_));
}

QCoro::Task<void> LibraryBackupScheduler::perform(QPointer<LibraryBackupScheduler> self, Operation operation,
                                                  platform::CancellationToken token, QUuid generation,
                                                  std::uint64_t revision) {
  std::exception_ptr error;
  try {
    co_await operation(token);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (self->generation_ == generation) {
    if (error) {
      self->lastError_ = error;
    } else {
      self->savedRevision_ = revision;
      self->lastError_ = nullptr;
    }
  }
  self->operation_.reset();
  self->schedule();
}

}  // namespace pallimer

#include "moc_library_backup_scheduler.cpp"
