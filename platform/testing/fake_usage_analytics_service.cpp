/*
 * Answers posted signals by checking the content type, then the body, and appends what passes to
 * the accepted list. While answers are held, each request's server thread waits inside accept on a
 * condition variable until release clears the flag. One mutex guards the flag and the list.
 */
#include "platform/testing/fake_usage_analytics_service.h"

#include <optional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace platform::testing {
namespace {

// Parses all or nothing: a body that fails any check yields no signal instead of a partly filled
// one.
std::optional<FakeSignal> signalFrom(const std::string &body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QStringList keys = object.keys();
    // Comparing sets ignores key order but catches both a missing and an added key.
    if (QSet<QString>(keys.begin(), keys.end()) != QSet<QString>{"app_id", "signal", "parameters", "test_mode"}) {
        return std::nullopt;
    }
    if (!object["app_id"].isString() || !object["signal"].isString() || !object["parameters"].isObject() ||
        !object["test_mode"].isBool()) {
        return std::nullopt;
    }
    FakeSignal signal{object["app_id"].toString().toStdString(), object["signal"].toString().toStdString(), {},
                      object["test_mode"].toBool()};
    const QJsonObject parameters = object["parameters"].toObject();
    for (auto entry = parameters.begin(); entry != parameters.end(); ++entry) {
        // A single parameter that is not text, such as the number 3, rejects the whole signal; an
        // empty parameters object passes.
        if (!entry.value().isString()) return std::nullopt;
        signal.parameters.emplace(entry.key().toStdString(), entry.value().toString().toStdString());
    }
    return signal;
}

} // namespace

FakeUsageAnalyticsService::FakeUsageAnalyticsService(const TlsIdentity &identity) : server_(identity) {
    server_.handle("POST", "/v1/signals", [this](const RecordedRequest &request) { return accept(request); });
}

// Runs before any member is destroyed, so waiting handlers wake before server_ joins its threads.
FakeUsageAnalyticsService::~FakeUsageAnalyticsService() { release(); }

std::string FakeUsageAnalyticsService::url() const {
    // Asks for the root path and drops its slash, leaving scheme, host and port.
    std::string address = server_.url("/");
    address.pop_back();
    return address;
}

std::vector<FakeSignal> FakeUsageAnalyticsService::acceptedSignals() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void FakeUsageAnalyticsService::holdAnswers() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void FakeUsageAnalyticsService::release() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    // Notified once the lock is given up, so woken threads can take it at once; all of them, since
    // several requests may be held.
    released_.notify_all();
}

LoopbackResponse FakeUsageAnalyticsService::accept(const RecordedRequest &request) {
    std::unique_lock lock(mutex_);
    // Waiting gives up the mutex, so a test can still call release or acceptedSignals while
    // requests are held.
    released_.wait(lock, [this] { return !holding_; });
    // The match is exact: a missing header or an added charset parameter also gets 415.
    if (request.header("Content-Type") != "application/json") return LoopbackResponse::withStatus(415);
    std::optional<FakeSignal> signal = signalFrom(request.body);
    if (!signal) return LoopbackResponse::withStatus(400);
    accepted_.push_back(std::move(*signal));
    return LoopbackResponse::withStatus(202);
}

} // namespace platform::testing
