// The save half a second after the last change and the autocommit after a quiet delay, on the
// injected clock.
#include "app/note_store/note_persistence.h"

namespace pallimer {
namespace {

constexpr std::chrono::milliseconds kSaveDelay(500);

}  // namespace

// The sources stay in place after the cancel; the next schedule replaces them with new ones.
void NotePersistence::cancelTimers() {
  if (saveTask_) saveTask_->cancel();
  if (autocommitTask_) autocommitTask_->cancel();
}

QCoro::Task<void> NotePersistence::sleepThen(QPointer<NotePersistence> self, platform::CancellationToken token,
                                             std::chrono::milliseconds delay, void (NotePersistence::*then)()) {
  try {
    co_await platform::sleep(self->clock_, delay, token);
  } catch (const platform::CancelledError&) {
    co_return;
  }
  // A cancel can arrive after the sleep ended but before this resumes, so the token is tested
  // again.
  if (token.isCancelled() || !self) co_return;
  (self.data()->*then)();
}

void NotePersistence::scheduleSave() {
  // Each call restarts the delay: changes at 0 ms and 300 ms give one save, at 800 ms.
  if (saveTask_) saveTask_->cancel();
  saveTask_ = std::make_shared<platform::CancellationSource>();
  sleepThen(QPointer<NotePersistence>(this), saveTask_->token(), kSaveDelay, &NotePersistence::save);
  // Restarted with every change too, so the quiet delay counts from the last one.
  scheduleAutocommit();
}

void NotePersistence::scheduleAutocommit() {
  if (autocommitTask_) autocommitTask_->cancel();
  autocommitTask_ = std::make_shared<platform::CancellationSource>();
  sleepThen(QPointer<NotePersistence>(this), autocommitTask_->token(), autocommitDelay(),
            &NotePersistence::autocommitFired);
}

void NotePersistence::autocommitFired() {
  // The timer may fire with nothing left to commit, for instance after a retirement has cleared
  // the flag.
  if (!hasUncommittedChanges_) return;
  const auto selected = list_.selectedNote();
  commit(selected ? "Edit \u201C" + selected->title() + "\u201D" : std::string("Edit notes"));
}

}  // namespace pallimer
