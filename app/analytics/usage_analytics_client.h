// The client of the usage analytics service. The wire, all of it:
//
//   POST <serviceURL>/v1/signals
//   Content-Type: application/json
//   {"app_id": <text>, "signal": <name>, "parameters": {<text>: <text>, ...}, "test_mode": <Boolean>}
//
// answered by any 2xx. Nothing else goes out: no cookie, no user, device or session identifier.
// Signals are sent one at a time in the order given, each within 10 seconds; a failure (no answer,
// another status, the deadline) drops that signal: no retry, nothing kept on disk. An error report
// is a signal named kAnalyticsErrorSignalName with the error's id under kAnalyticsErrorIDKey.
// Lives on one thread with an event loop, as its HTTP client does.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include <QCoro/QCoroTask>

#include "app/analytics/usage_analytics_configuration.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_client.h"

namespace pallimer {

class UsageAnalyticsClient {
 public:
  using Parameters = std::map<std::string, std::string>;
  static constexpr std::chrono::seconds kDeadline{10};
  static constexpr const char* kSignalsPath = "/v1/signals";

  // Both outlive the client.
  UsageAnalyticsClient(const UsageAnalyticsConfiguration& config, platform::HttpClient& http);

  void signal(std::string_view name, Parameters parameters);
  void reportError(std::string_view id, Parameters parameters);

  // Drops the signals that wait and cuts the one under way short; it ends on a later turn of the
  // event loop.
  void cancelAll();
  bool isIdle() const { return !sending_; }

 private:
  struct Signal {
    std::string name;
    Parameters parameters;
  };

  QCoro::Task<void> sendWaiting();
  platform::HttpRequest requestFor(const Signal& signal) const;
  void log(const QString& message) const;

  const UsageAnalyticsConfiguration& config_;
  platform::HttpClient& http_;
  const QUrl signalsURL_;
  std::deque<Signal> waiting_;
  bool sending_ = false;
  platform::CancellationSource cancel_;
};

}  // namespace pallimer
