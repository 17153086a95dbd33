// Decides when the open library is backed up: counts saved changes, runs one backup operation at a
// time, starts two runs at least `interval` seconds apart, retries after a failed run, and forgets
// everything on stop(). It knows nothing of files; the operation is handed to it.
//
// Lives on the main thread: every method is called there and its two tasks (the waiting timer and
// the running operation) run there. The tasks hold the scheduler by QPointer and act only while
// the generation they captured is current, so a stop() makes the outcome of older tasks harmless.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include "app/library_backup/library_date.h"
#include "platform/async/cancellation.h"
#include "platform/async/shared_task.h"

namespace pallimer {

class LibraryBackupScheduler : public QObject {
  Q_OBJECT

 public:
  using Now = std::function<LibraryDate()>;
  // Waits that many seconds; fails with platform::CancelledError once the token is cancelled.
  using Sleep = std::function<QCoro::Task<void>(double seconds, platform::CancellationToken)>;
  // The backup; sees stop() through its token.
  using Operation = std::function<QCoro::Task<void>(platform::CancellationToken)>;

  // By default the wall clock and a sleep on the monotonic clock.
  explicit LibraryBackupScheduler(double interval, Now now = {}, Sleep sleep = {}, QObject* parent = nullptr);
  ~LibraryBackupScheduler() override;

  // Stops, then counts one change and schedules the first run: at once without a last backup,
  // else `interval` after it.
  void start(std::optional<LibraryDate> lastBackup, Operation operation);
  // Counts one change; nothing before start() or after stop().
  void markChanged();
  // Ends all backup work of the current generation.
  void stop();
  // Re-arms a waiting timer with its delay computed afresh (after a wake from sleep).
  void catchUp();

  bool hasPendingWork() const { return revision_ != savedRevision_; }
  bool isWaiting() const { return timer_ != nullptr; }
  bool isRunning() const { return operation_ != nullptr; }
  // The last run started, finished or not; a stop() cancels it but callers may await its end.
  const platform::SharedTask<>& lastRun() const { return lastRun_; }
  // The error of the last failed run of this generation.
  const std::exception_ptr& lastError() const { return lastError_; }

 private:
  void schedule();
  void run();
  double delayBeforeNextRun() const;

  static QCoro::Task<void> wait(QPointer<LibraryBackupScheduler> self, Sleep sleep, double delay,
                                platform::CancellationToken token, QUuid generation);
  static QCoro::Task<void> perform(QPointer<LibraryBackupScheduler> self, Operation operation,
                                   platform::CancellationToken token, QUuid generation, std::uint64_t revision);

  Now now_;
  Sleep sleep_;
  double interval_;
  std::shared_ptr<platform::CancellationSource> timer_;
  std::shared_ptr<platform::CancellationSource> operation_;
  platform::SharedTask<> lastRun_;
  QUuid generation_ = QUuid::createUuid();
  std::uint64_t revision_ = 0;
  std::uint64_t savedRevision_ = 0;
  std::optional<LibraryDate> lastAttempt_;
  Operation perform_;
  std::exception_ptr lastError_;
};

}  // namespace pallimer
