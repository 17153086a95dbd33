// The seam between the usage analytics sink and the client that sends: the sink calls it on its
// queue only, and tests put a recording one in its place.
#pragma once

#include <memory>

#include <QList>
#include <QSslCertificate>

#include "app/analytics/analytics_event.h"
#include "app/analytics/usage_analytics_configuration.h"
#include "platform/async/clock.h"
#include "platform/http/http_client.h"

namespace pallimer {

class AnalyticsSDK {
 public:
  virtual ~AnalyticsSDK() = default;
  // Starts the client with the configuration, which outlives it.
  virtual void start(const UsageAnalyticsConfiguration& config) = 0;
  virtual void record(const AnalyticsEvent& event, AnalyticsAccountState accountState) = 0;
};

class UsageAnalyticsClient;

// Sends through UsageAnalyticsClient: an error event as the client's error report with the error's
// code as its id, every other event, library recoveries included, as a signal under its name.
class LiveAnalyticsSDK final : public AnalyticsSDK {
 public:
  // extraTrustedCertificates are trusted besides the system's authorities (a test CA).
  explicit LiveAnalyticsSDK(QList<QSslCertificate> extraTrustedCertificates = {});
  // Cuts short the signal under way and waits for its end, on the event loop of this thread.
  ~LiveAnalyticsSDK() override;

  void start(const UsageAnalyticsConfiguration& config) override;
  void record(const AnalyticsEvent& event, AnalyticsAccountState accountState) override;

 private:
  QList<QSslCertificate> extraTrustedCertificates_;
  platform::SteadyClock clock_;
  std::unique_ptr<platform::HttpClient> http_;
  std::unique_ptr<UsageAnalyticsClient> client_;
};

}  // namespace pallimer
