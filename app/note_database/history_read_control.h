// The control of one history read, shared by the requester and the thread that reads: it carries
// cancellation, completion and progress, and the connection a cancellation interrupts.
//
// The lock guards the two flags and the handle. sqlite3_interrupt is only called under the lock
// and only on an attached handle, and the reader detaches before it closes the connection, so an
// interrupt never reaches a closed one. The observer is always called without the lock held, on
// the thread that sends the event. A control serves one read only.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "sqlite3.h"

namespace pallimer {

class HistoryReadControl {
 public:
  enum class EventKind {
    snapshotCreated,  // the scratch copy exists; snapshotLocation names it
    snapshotStarted,
    progress,         // the engine's progress callback ran on the reading connection
    finished,         // sent once, by the first finish()
  };
  struct Event {
    EventKind kind;
    std::string snapshotLocation;  // only for snapshotCreated
  };
  using Observer = std::function<void(const Event&)>;

  explicit HistoryReadControl(Observer observer = {}) : observer_(std::move(observer)) {}
  HistoryReadControl(const HistoryReadControl&) = delete;
  HistoryReadControl& operator=(const HistoryReadControl&) = delete;

  // Sets the cancelled flag and interrupts the attached connection. Any thread, any number of times.
  void cancel();
  bool isCancelled() const;
  // Stores the connection to interrupt; interrupts it at once when already cancelled.
  void attach(sqlite3* handle);
  void detach();
  // Marks the read completed; the first call sends finished to the observer.
  void finish();
  // Sends an event to the observer, when there is one.
  void send(const Event& event) const;

 private:
  const Observer observer_;
  mutable std::mutex lock_;
  bool cancelled_ = false;
  bool completed_ = false;
  sqlite3* handle_ = nullptr;
};

// The progress callback of a reading connection, for sqlite3_progress_handler: the context is the
// HistoryReadControl (not owned). Sends progress, and returns 1, which makes the engine abandon
// the statement with its interrupt code, once the read is cancelled.
int historyReadProgress(void* context);

}  // namespace pallimer
