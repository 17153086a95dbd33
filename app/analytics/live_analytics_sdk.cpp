/*
 * Turns analytics events into signals and error reports of a usage analytics client. The
 * constructor only keeps the certificates; start builds the HTTP client and the analytics client
 * over it, and must run before record, which uses client_ unchecked. Destruction cancels pending
 * work and runs events until the client is idle.
 */
#include <QCoreApplication>

#include "app/analytics/analytics_sdk.h"
#include "app/analytics/usage_analytics_client.h"
#include "app/analytics/usage_analytics_names.h"
#include "platform/http/network_http_client.h"

namespace pallimer {

LiveAnalyticsSDK::LiveAnalyticsSDK(QList<QSslCertificate> extraTrustedCertificates)
    : extraTrustedCertificates_(std::move(extraTrustedCertificates)) {}

LiveAnalyticsSDK::~LiveAnalyticsSDK() {
  // Never started, so there is nothing to cancel.
  if (!client_) return;
  client_->cancelAll();
  while (!client_->isIdle()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The HTTP client belongs to the thread that starts the SDK, the analytics queue.
void LiveAnalyticsSDK::start(const UsageAnalyticsConfiguration& config) {
  http_ = std::make_unique<platform::NetworkHttpClient>(clock_, extraTrustedCertificates_);
  client_ = std::make_unique<UsageAnalyticsClient>(config, *http_);
}

void LiveAnalyticsSDK::record(const AnalyticsEvent& event, AnalyticsAccountState accountState) {
  UsageAnalyticsClient::Parameters parameters = event.parameters(accountState);
  if (event.kind() == AnalyticsEvent::Kind::error) {
    // The identifier travels as reportError's own argument.
    parameters.erase(std::string(kAnalyticsErrorIDKey));
    client_->reportError(rawValue(event.errorCode()), std::move(parameters));
  } else {
    client_->signal(rawValue(event.name()), std::move(parameters));
  }
}

}  // namespace pallimer
