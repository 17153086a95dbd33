// The usage analytics client's configuration, one object shared by the sink, which flips its
// disabled switch on the main thread, and the client, which reads it on the analytics queue.
#pragma once

#include <atomic>
#include <functional>

#include <QString>
#include <QUrl>

namespace pallimer {

struct UsageAnalyticsConfiguration {
  QString appID;
  // Signals go to <serviceURL>/v1/signals.
  QUrl serviceURL;
  // Marks every signal as sent from a test build.
  bool testMode = false;
  // Told what the client did with each signal, by the signal's name alone; none keeps it silent.
  std::function<void(const QString&)> logHandler;
  // While set, nothing is sent, signals handed over earlier included.
  std::atomic<bool> analyticsDisabled{false};
};

}  // namespace pallimer
