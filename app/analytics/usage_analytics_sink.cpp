/*
 * Carries analytics events from the caller's thread to an SDK that runs on a thread of its own.
 * Starting the SDK, recording an event and shutting down are all calls queued to one object on
 * that thread, so they run one by one in the order posted. Only the disabled switch bypasses the
 * queue, as an atomic in the shared configuration. The factory at the end builds such sinks for an
 * accepted https address.
 */
#include "app/analytics/usage_analytics_sink.h"

#include "platform/config/bundle_info.h"

namespace pallimer {
namespace {

std::shared_ptr<UsageAnalyticsConfiguration> configurationFor(const QString& appID, AnalyticsMode mode,
                                                              QUrl serviceURL) {
  auto config = std::make_shared<UsageAnalyticsConfiguration>();
  config->appID = appID;
  config->serviceURL = std::move(serviceURL);
  config->testMode = mode == AnalyticsMode::test;
  config->logHandler = nullptr;
  return config;
}

std::optional<QUrl> httpsAddress(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  // Strict mode refuses malformed text instead of repairing it.
  const QUrl url(*text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
  return url;
}

}  // namespace

UsageAnalyticsSink::UsageAnalyticsSink(const QString& appID, AnalyticsMode mode, QUrl serviceURL,
                                       QList<QSslCertificate> extraTrustedCertificates)
    : UsageAnalyticsSink(configurationFor(appID, mode, std::move(serviceURL)),
                         std::make_unique<LiveAnalyticsSDK>(std::move(extraTrustedCertificates))) {}

UsageAnalyticsSink::UsageAnalyticsSink(std::shared_ptr<UsageAnalyticsConfiguration> config,
                                       std::unique_ptr<AnalyticsSDK> sdk)
    : config_(std::move(config)), sdk_(std::move(sdk)), jobs_(new QObject) {
  queue_.setObjectName(QString::fromLatin1(kQueueName));
  // Possible only because jobs_ has no parent. The start job is posted before the constructor
  // returns, so it precedes every event, even if the thread's loop is not running yet.
  jobs_->moveToThread(&queue_);
  queue_.start(QThread::LowPriority);
  QMetaObject::invokeMethod(
      jobs_, [sdk = sdk_.get(), config = config_.get()] { sdk->start(*config); }, Qt::QueuedConnection);
}

UsageAnalyticsSink::~UsageAnalyticsSink() {
  // Posted last, so earlier jobs still find the SDK their raw pointers refer to. The SDK is
  // destroyed on the thread that used it.
  QMetaObject::invokeMethod(
      jobs_,
      [this] {
        sdk_.reset();
        jobs_->deleteLater();
        queue_.quit();
      },
      Qt::QueuedConnection);
  // The jobs use members of this object, and a QThread must not be destroyed while running, so the
  // thread has to end first.
  queue_.wait();
}

// Parameters are built on the queue: the caller pays for one queued call.
void UsageAnalyticsSink::record(const AnalyticsEvent& event, AnalyticsAccountState accountState) {
  QMetaObject::invokeMethod(
      jobs_,
      [sdk = sdk_.get(), config = config_.get(), event, accountState] {
        // The switch is read when the job runs, not when the event was recorded, so disabling also
        // catches events still queued.
        if (!config->analyticsDisabled.load()) sdk->record(event, accountState);
      },
      Qt::QueuedConnection);
}

void UsageAnalyticsSink::setEnabled(bool enabled) { config_->analyticsDisabled.store(!enabled); }

std::optional<QString> bundledAnalyticsServiceURL() {
  try {
    return platform::BundleInfo::load().string(QStringLiteral("PallimerAnalyticsURL"));
  } catch (const platform::BundleInfoError&) {
    return std::nullopt;
  }
}

Analytics::SinkFactory usageAnalyticsSinkFactory(std::optional<QString> serviceURL,
                                                 QList<QSslCertificate> extraTrustedCertificates) {
  // The address is checked once, when the factory is made; a refused one makes each later call
  // return null.
  return [address = httpsAddress(serviceURL), extraTrustedCertificates](
             const QString& appID, AnalyticsMode mode) -> std::shared_ptr<AnalyticsSink> {
    if (!address) return nullptr;
    return std::make_shared<UsageAnalyticsSink>(appID, mode, *address, extraTrustedCertificates);
  };
}

}  // namespace pallimer
