// The analytics front's sink in the application: it moves every event off the main thread onto
// its own queue, a thread named "com.glimmerfold.Pallimer.analytics" with an event loop, where the
// SDK is started by the first job and each later job hands one event to it, in the order recorded.
// A job that runs while sharing is disabled drops its event.
#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QSslCertificate>
#include <QThread>

#include "app/analytics/analytics.h"
#include "app/analytics/analytics_sdk.h"
#include "app/analytics/usage_analytics_configuration.h"

namespace pallimer {

class UsageAnalyticsSink final : public AnalyticsSink {
 public:
  static constexpr const char* kQueueName = "com.glimmerfold.Pallimer.analytics";

  // A live SDK sending to serviceURL, in test mode for AnalyticsMode::test, logging nothing.
  UsageAnalyticsSink(const QString& appID, AnalyticsMode mode, QUrl serviceURL,
                     QList<QSslCertificate> extraTrustedCertificates = {});
  UsageAnalyticsSink(std::shared_ptr<UsageAnalyticsConfiguration> config, std::unique_ptr<AnalyticsSDK> sdk);
  // Lets the jobs queued so far run, then stops the queue; the SDK ends on it.
  ~UsageAnalyticsSink() override;

  void record(const AnalyticsEvent& event, AnalyticsAccountState accountState) override;
  void setEnabled(bool enabled) override;

  const UsageAnalyticsConfiguration& configuration() const { return *config_; }

 private:
  std::shared_ptr<UsageAnalyticsConfiguration> config_;
  // Touched on the queue only.
  std::unique_ptr<AnalyticsSDK> sdk_;
  QThread queue_;
  // The queue's jobs are invoked on it; it lives on the queue's thread.
  QObject* jobs_;
};

// Info.json's "PallimerAnalyticsURL"; none without the key or without Info.json.
std::optional<QString> bundledAnalyticsServiceURL();

// The front's factory of usage analytics sinks to serviceURL; it fails (gives no sink) unless
// serviceURL is a valid https address with a host.
Analytics::SinkFactory usageAnalyticsSinkFactory(std::optional<QString> serviceURL,
                                                 QList<QSslCertificate> extraTrustedCertificates = {});

}  // namespace pallimer
