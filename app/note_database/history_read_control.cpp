/*
 * Cancellation works in either order: cancel() interrupts a handle already attached, and attach()
 * interrupts one that arrives after the flag was set. A read between statements, where an
 * interrupt has nothing to stop, still ends at the next progress callback, which polls the flag.
 */
#include "app/note_database/history_read_control.h"

namespace pallimer {

void HistoryReadControl::cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
  if (handle_ != nullptr) sqlite3_interrupt(handle_);
}

bool HistoryReadControl::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

void HistoryReadControl::attach(sqlite3* handle) {
  std::lock_guard guard(lock_);
  handle_ = handle;
  if (cancelled_ && handle_ != nullptr) sqlite3_interrupt(handle_);
}

void HistoryReadControl::detach() {
  std::lock_guard guard(lock_);
  handle_ = nullptr;
}

void HistoryReadControl::finish() {
  bool wasCompleted = false;
  {
    std::lock_guard guard(lock_);
    wasCompleted = completed_;
    completed_ = true;
  }
  // Sent after the guard's scope ends: an observer calling isCancelled() under the lock would
  // deadlock on the non-recursive mutex.
  if (!wasCompleted) send({EventKind::finished, {}});
}

void HistoryReadControl::send(const Event& event) const {
  if (observer_) observer_(event);
}

int historyReadProgress(void* context) {
  if (context == nullptr) return 0;
  const auto* control = static_cast<const HistoryReadControl*>(context);
  control->send({HistoryReadControl::EventKind::progress, {}});
  return control->isCancelled() ? 1 : 0;
}

}  // namespace pallimer
