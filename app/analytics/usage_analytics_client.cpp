/*
 * Sends analytics signals as JSON POST requests, one at a time and in order. A new signal joins a
 * queue, and a single coroutine empties that queue, taking the next signal only after the previous
 * one was answered, failed or dropped. Error reports take the same path as ordinary signals. The
 * queue and the sending flag have no lock, so calls and the coroutine must share one thread.
 */
#include "app/analytics/usage_analytics_client.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "app/analytics/usage_analytics_names.h"

namespace pallimer {
namespace {

// The service answers with a status and little else.
constexpr qint64 kMaximumAnswerBytes = 64 * 1024;

// Trailing slashes go first so that the joined path has no double slash: "/base/" becomes
// "/base/v1/signals".
QUrl signalsURL(const QUrl& service) {
  QUrl url = service;
  QString path = url.path();
  while (path.endsWith(u'/')) path.chop(1);
  url.setPath(path + QString::fromLatin1(UsageAnalyticsClient::kSignalsPath));
  return url;
}

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

UsageAnalyticsClient::UsageAnalyticsClient(const UsageAnalyticsConfiguration& config, platform::HttpClient& http)
    : config_(config), http_(http), signalsURL_(signalsURL(config.serviceURL)) {}

void UsageAnalyticsClient::signal(std::string_view name, Parameters parameters) {
  waiting_.push_back(Signal{std::string(name), std::move(parameters)});
  // The running coroutine will reach the new signal itself; starting a second one would send two
  // at once.
  if (sending_) return;
  // Runs on the event loop until nothing waits; the task ends on its own.
  sendWaiting();
}

void UsageAnalyticsClient::reportError(std::string_view id, Parameters parameters) {
  // Replaces a parameter the caller may have put under the same key.
  parameters.insert_or_assign(std::string(kAnalyticsErrorIDKey), std::string(id));
  signal(kAnalyticsErrorSignalName, std::move(parameters));
}

void UsageAnalyticsClient::cancelAll() {
  waiting_.clear();
  cancel_.cancel();
}

QCoro::Task<void> UsageAnalyticsClient::sendWaiting() {
  sending_ = true;
  while (!waiting_.empty() && !cancel_.isCancelled()) {
    // Taken out of the queue before the wait below, during which signal() may append to the queue
    // and cancelAll() may clear it.
    Signal next = std::move(waiting_.front());
    waiting_.pop_front();
    const QString name = text(next.name);
    // Read again for each signal, so switching sharing off also drops those already waiting, but
    // not a request under way.
    if (config_.analyticsDisabled.load()) {
      log(QStringLiteral("Dropped %1: sharing is off").arg(name));
      continue;
    }
    try {
      const platform::HttpResponse answer = co_await http_.send(requestFor(next), cancel_.token());
      if (answer.status >= 200 && answer.status < 300) {
        log(QStringLiteral("Sent %1").arg(name));
      } else {
        log(QStringLiteral("Dropped %1: status %2").arg(name).arg(answer.status));
      }
    } catch (const platform::CancelledError&) {
      // Leaves the loop rather than the coroutine, so that sending_ is still cleared and isIdle()
      // becomes true.
      break;
    } catch (const platform::HttpError&) {
      log(QStringLiteral("Dropped %1: no answer").arg(name));
    }
  }
  sending_ = false;
}

platform::HttpRequest UsageAnalyticsClient::requestFor(const Signal& signal) const {
  QJsonObject parameters;
  for (const auto& [key, value] : signal.parameters) parameters.insert(text(key), text(value));
  const QJsonObject body{{QStringLiteral("app_id"), config_.appID},
                         {QStringLiteral("signal"), text(signal.name)},
                         {QStringLiteral("parameters"), parameters},
                         {QStringLiteral("test_mode"), config_.testMode}};
  platform::HttpRequest request;
  request.method = "POST";
  request.url = signalsURL_;
  request.setHeader("Content-Type", "application/json");
  request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  request.timeout = kDeadline;
  request.maxResponseBytes = kMaximumAnswerBytes;
  return request;
}

void UsageAnalyticsClient::log(const QString& message) const {
  // Calling an empty std::function would throw, so a missing handler is checked for here.
  if (config_.logHandler) config_.logHandler(message);
}

}  // namespace pallimer
