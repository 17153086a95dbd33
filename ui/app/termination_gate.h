// Whether and when the process may quit. Every quit request passes the gate: a quit during a
// library recovery goes to the recovery controller instead, and an ordinary quit waits until the
// note store has saved and committed pending edits under "Edits on quit". A failed flush cancels
// the quit, so no edit is lost; a later quit flushes again. Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>

namespace pallimer {

enum class TerminateReply { cancel = 0, now = 1, later = 2 };

inline constexpr auto kEditsOnQuitMessage = "Edits on quit";

// What the gate reads of the note store and asks of it.
class QuitStore {
 public:
  virtual ~QuitStore() = default;
  virtual bool hasLibraryRecoveryIssue() const = 0;
  virtual bool isLibraryRecoveryBusy() const = 0;
  // Calls completion once, on the main thread: true when the edits are committed or none were pending.
  virtual void flushForTermination(std::string message, bool retiringSelection,
                                   std::function<void(bool)> completion) = 0;
};

// What the gate reads of the library recovery controller and asks of it.
class QuitRecovery {
 public:
  virtual ~QuitRecovery() = default;
  virtual bool isRunningWork() const = 0;
  // Winds the recovery down, then quits again through the recovery quit callback.
  virtual void requestQuit() = 0;
};

class TerminationGate : public QObject {
  Q_OBJECT
 public:
  explicit TerminationGate(QObject* parent = nullptr) : QObject(parent) {}

  // The first rule that applies decides; `store` and `recovery` are null when unknown. A reply of
  // `later` is followed by one `flushAnswered` when the flush it started completes.
  TerminateReply shouldTerminate(QuitStore* store, QuitRecovery* recovery);

  bool terminationPending() const { return terminationPending_; }
  bool permitsRecoveryQuit() const { return permitsRecoveryQuit_; }
  // Set by the recovery quit callback: true lets a quit leave an open recovery issue behind.
  void setPermitsRecoveryQuit(bool permits) { permitsRecoveryQuit_ = permits; }

 signals:
  // True lets the process quit; false cancels the quit and the application runs on.
  void flushAnswered(bool terminate);

 private:
  void startFlush(QuitStore& store);

  bool terminationPending_ = false;
  bool permitsRecoveryQuit_ = false;
};

}  // namespace pallimer
