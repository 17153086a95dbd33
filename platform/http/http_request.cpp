/*
 * Builds request headers, looks up and checks answers, and prints both. Each header carries a
 * secret flag from the setter that added it, and the request printer relies on that flag alone to
 * hide a value.
 */
#include "platform/http/http_request.h"

namespace platform {

void HttpRequest::setHeader(QByteArray name, QByteArray value) {
    // Appends without replacing: the same name set twice leaves two entries.
    headers.append({std::move(name), std::move(value), false});
}

void HttpRequest::setSecretHeader(QByteArray name, const SecretText &value) {
    headers.append({std::move(name), value.reveal(), true});
}

void HttpRequest::setBearerToken(const SecretText &token) {
    // The joined text is wrapped again so that it passes through setSecretHeader and gets the
    // flag.
    setSecretHeader("Authorization", SecretText("Bearer " + token.reveal()));
}

QByteArray HttpResponse::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

// An answer without a URL or host never matches. The path is compared decoded, so "/a%20b" in the
// URL equals "/a b".
bool HttpResponse::comesFrom(const QUrl &origin, const QString &path) const {
    // QUrl keeps an explicit port, the scheme's default included, apart from an absent one (-1).
    return !url.isEmpty() && !url.host().isEmpty() && url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
           url.scheme().compare(origin.scheme(), Qt::CaseInsensitive) == 0 && url.port() == origin.port() &&
           url.path(QUrl::FullyDecoded) == path && url.userName().isEmpty() && url.password().isEmpty() &&
           !url.hasQuery() && !url.hasFragment();
}

QDebug operator<<(QDebug debug, const HttpRequest &request) {
    // Restores the caller's spacing and quoting settings when the function returns.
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
