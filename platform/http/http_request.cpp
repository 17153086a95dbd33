#include "platform/http/http_request.h"

namespace platform {

void HttpRequest::setHeader(QByteArray name, QByteArray value) {
    headers.append({std::move(name), std::move(value), false});
}

void HttpRequest::setSecretHeader(QByteArray name, const SecretText &value) {
    headers.append({std::move(name), value.reveal(), true});
}

void HttpRequest::setBearerToken(const SecretText &token) {
    setSecretHeader("Authorization", SecretText("Bearer " + token.reveal()));
}

QByteArray HttpResponse::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool HttpResponse::comesFrom(const QUrl &origin, const QString &path) const {
    return url.scheme() == origin.scheme() && url.host() == origin.host() &&
           url.port(url.scheme() == "https" ? 443 : 80) == origin.port(origin.scheme() == "https" ? 443 : 80) &&
           url.path() == path;
}

QDebug operator<<(QDebug debug, const HttpRequest &request) {
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << request.method << ' ' << request.url.toString(QUrl::RemoveUserInfo) << " [";
    for (qsizetype i = 0; i < request.headers.size(); ++i) {
        const HttpHeader &header = request.headers[i];
        debug << (i ? ", " : "") << header.name << ": "
              << (header.secret ? QByteArray(SecretText::redacted) : header.value);
    }
    debug << "] " << request.body.size() << " body bytes";
    return debug;
}

QDebug operator<<(QDebug debug, const HttpResponse &response) {
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << response.status << ' ' << response.url.toString(QUrl::RemoveUserInfo) << ' '
                              << response.body.size() << " body bytes";
    return debug;
}

} // namespace platform
