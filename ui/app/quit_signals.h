// SIGTERM and SIGINT as quit requests on the event loop: the handler only writes one byte into a
// pipe (all it may safely do), and a socket notifier on the other end emits `quitRequested` on the
// main thread, where the quit goes through the termination gate like any other.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace pallimer {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; one instance per process.
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

 signals:
  void quitRequested();

 private:
  void drain();

  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace pallimer
