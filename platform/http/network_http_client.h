#pragma once
// HttpClient over QNetworkAccessManager: redirects handed back as answers, a cookie jar that keeps
// nothing, no cache, a total deadline per request on the injected clock, and a cap on the body
// that aborts the transfer as soon as it is passed. Lives on, and is used from, one thread.
#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include "platform/async/clock.h"
#include "platform/http/http_client.h"

namespace platform {

class NetworkHttpClient final : public HttpClient {
public:
    // extraTrustedCertificates are trusted besides the system's certificate authorities (a test CA).
    explicit NetworkHttpClient(Clock &clock, const QList<QSslCertificate> &extraTrustedCertificates = {});

    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken token = {}) override;

private:
    QNetworkRequest networkRequest(const HttpRequest &request) const;
    QNetworkReply *start(const HttpRequest &request);

    Clock &clock_;
    QNetworkAccessManager manager_;
    QSslConfiguration tls_;
};

} // namespace platform
