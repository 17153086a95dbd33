#pragma once
// One HTTP exchange as the application's service clients describe it, and the answer. Every
// status, 3xx and 4xx included, is an answer; only a failed transfer is an HttpError.
#include <chrono>
#include <utility>

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QUrl>

#include "platform/http/secret_text.h"

namespace platform {

struct HttpHeader {
    QByteArray name;
    QByteArray value;
    bool secret = false;  // printed as "(redacted)"
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<HttpHeader> headers;
    QByteArray body;
    // The whole exchange, from sending to the last body byte, must finish within this time.
    std::chrono::milliseconds timeout{15000};
    // When positive, the exchange also fails with HttpError::Kind::timedOut once this long passes
    // without a byte arriving (measured in real time by the network layer).
    std::chrono::milliseconds idleTimeout{0};
    // A larger answer body fails with HttpError::Kind::responseTooLarge.
    qint64 maxResponseBytes = 1 << 20;

    void setHeader(QByteArray name, QByteArray value);
    void setSecretHeader(QByteArray name, const SecretText &value);
    // "Authorization: Bearer <token>", printed redacted.
    void setBearerToken(const SecretText &token);
};

struct HttpResponse {
    int status = 0;
    // Where the answer came from; with redirects refused, the request's own URL.
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(QByteArrayView name) const;
    // True when the answer came from origin and exactly this path: host and scheme equal but for
    // letter case, the same explicit port or none on both (a default port written on one side
    // only differs), the decoded path equal letter for letter, and no user, password, query or
    // fragment, not even an empty one.
    bool comesFrom(const QUrl &origin, const QString &path) const;
};

// Method, URL, header names (secret values as "(redacted)") and body size; never a body.
QDebug operator<<(QDebug debug, const HttpRequest &request);
// Status, URL and body size; never a body.
QDebug operator<<(QDebug debug, const HttpResponse &response);

} // namespace platform
