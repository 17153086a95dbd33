#include "platform/http/network_http_client.h"

#include <memory>

#include <QCoro/QCoroNetworkReply>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>

#include "platform/async/event_loop.h"

namespace platform {
namespace {

// Neither hands out nor keeps a cookie.
class RefusingCookieJar final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Why the client itself ended a transfer; read after the reply finished.
enum class Abort { none, cancelled, timedOut, tooLarge };

// Errors below 200 are the network layer's: no HTTP answer arrived, or it arrived incomplete.
bool isTransportError(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

HttpResponse responseOf(QNetworkReply &reply, QByteArray body) {
    HttpResponse response;
    response.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.url = reply.url();
    response.headers = reply.rawHeaderPairs();
    response.body = std::move(body);
    return response;
}

} // namespace

NetworkHttpClient::NetworkHttpClient(Clock &clock, const QList<QSslCertificate> &extraTrustedCertificates)
    : clock_(clock), tls_(QSslConfiguration::defaultConfiguration()) {
    manager_.setCookieJar(new RefusingCookieJar);
    manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager_.setStrictTransportSecurityEnabled(false);
    // Any change to the list, even adding nothing, stops Qt from looking roots up in the system's
    // hashed certificate folder on demand, so the default stays untouched unless there are extras.
    if (!extraTrustedCertificates.isEmpty())
        tls_.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraTrustedCertificates);
}

QNetworkRequest NetworkHttpClient::networkRequest(const HttpRequest &request) const {
    QNetworkRequest result(request.url);
    result.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    result.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    result.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    result.setSslConfiguration(tls_);
    if (request.idleTimeout.count() > 0) result.setTransferTimeout(int(request.idleTimeout.count()));
    for (const HttpHeader &header : request.headers) result.setRawHeader(header.name, header.value);
    return result;
}

QNetworkReply *NetworkHttpClient::start(const HttpRequest &request) {
    const QNetworkRequest prepared = networkRequest(request);
    if (request.method == "GET" && request.body.isEmpty()) return manager_.get(prepared);
    if (request.method == "HEAD" && request.body.isEmpty()) return manager_.head(prepared);
    return manager_.sendCustomRequest(prepared, request.method, request.body);
}

QCoro::Task<HttpResponse> NetworkHttpClient::send(HttpRequest request, CancellationToken token) {
    token.throwIfCancelled();
    std::unique_ptr<QNetworkReply, DeleteLater> reply(start(request));
    auto abort = std::make_shared<Abort>(Abort::none);
    auto stop = [abort, target = QPointer<QNetworkReply>(reply.get())](Abort why) {
        if (*abort != Abort::none || !target || target->isFinished()) return;
        *abort = why;
        target->abort();
    };

    QByteArray body;
    auto take = [&] {
        body += reply->readAll();
        if (body.size() > request.maxResponseBytes) stop(Abort::tooLarge);
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > request.maxResponseBytes) stop(Abort::tooLarge);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);

    std::unique_ptr<ClockTimer> deadline = clock_.startTimer(request.timeout, [stop] { stop(Abort::timedOut); });
    // Cancellation may come from any thread; the abort itself happens on this one.
    CancellationCallback onCancel = token.onCancel([stop, home = EventLoop::current()] {
        home.post([stop] { stop(Abort::cancelled); });
    });

    if (!reply->isFinished()) co_await reply.get();
    if (*abort == Abort::none) take();
    reply->disconnect();

    switch (*abort) {
    case Abort::cancelled: throw CancelledError();
    case Abort::timedOut: throw HttpError(HttpError::Kind::timedOut);
    case Abort::tooLarge: throw HttpError(HttpError::Kind::responseTooLarge);
    case Abort::none: break;
    }
    const QNetworkReply::NetworkError error = reply->error();
    // The client records every abort of its own, so with an idle timeout set any other
    // cancellation is the network layer's ending of an idle transfer.
    const bool idleEnded = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
    if (request.idleTimeout.count() > 0 && idleEnded) {
        throw HttpError(HttpError::Kind::timedOut, reply->errorString());
    }
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (error == QNetworkReply::SslHandshakeFailedError) throw HttpError(HttpError::Kind::tlsFailed, reply->errorString());
    if (isTransportError(error) || !answered) throw HttpError(HttpError::Kind::connectionFailed, reply->errorString());
    co_return responseOf(*reply, std::move(body));
}

} // namespace platform
