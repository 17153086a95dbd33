/*
 * Holds the login's addresses as text and refuses a bad set in the constructor, so a constructed
 * value has passed the checks and the getters need none. The texts are kept as written, because
 * the callback is later compared with the redirect URI character by character. endpointURL joins
 * the origins with fixed paths.
 */
#include "app/account_client/browser_login_configuration.h"

#include "app/account_client/browser_login_error.h"
#include "app/account_client/url_parts.h"

namespace pallimer {
namespace {

constexpr const char *kCallbackPath = "/oauth/callback";
constexpr const char *kSchemeSuffix = ".login";

bool isHTTPOrigin(const QString &url) {
    const auto parts = UrlParts::parse(url.toStdString());
    return parts && (parts->scheme == "http" || parts->scheme == "https") && parts->host && !parts->host->empty() &&
           !parts->user &&
           !parts->password && (parts->path.empty() || parts->path == "/") && !parts->query && !parts->fragment;
}

bool isRedirectURI(const QString &url, const QString &clientID) {
    const auto parts = UrlParts::parse(url.toStdString());
    // A client ID "MyApp" requires the scheme "myapp.login".
    return parts && parts->scheme == (clientID.toLower() + kSchemeSuffix).toStdString() && !parts->host &&
           !parts->user && !parts->password && !parts->port && parts->path == kCallbackPath && !parts->query &&
           !parts->fragment;
}

} // namespace

// The fallback copies the member idpURL_, since the parameter has been moved from by then; this
// relies on idpURL_ being declared before tokenOrigin_.
BrowserLoginConfiguration::BrowserLoginConfiguration(QString idpURL, QString clientID, QString redirectURI,
                                                     std::optional<QString> tokenOrigin, Flow flow)
    : idpURL_(std::move(idpURL)), clientID_(std::move(clientID)), redirectURI_(std::move(redirectURI)),
      tokenOrigin_(tokenOrigin ? std::move(*tokenOrigin) : idpURL_), flow_(flow) {
    if (!isHTTPOrigin(idpURL_) || clientID_.isEmpty() || !isRedirectURI(redirectURI_, clientID_) ||
        !isHTTPOrigin(tokenOrigin_)) {
        throw BrowserLoginError(BrowserLoginError::Kind::invalidConfiguration);
    }
}

QString BrowserLoginConfiguration::callbackURLScheme() const {
    // The constructor has already parsed this same text, so the result is dereferenced without a
    // check.
    return QString::fromStdString(UrlParts::parse(redirectURI_.toStdString())->scheme);
}

// The path must come without a leading slash: "oauth/token" after "X" or "X/" gives
// "X/oauth/token".
QString endpointURL(const QString &origin, const char *path) {
    return (origin.endsWith('/') ? origin.chopped(1) : origin) + '/' + path;
}

} // namespace pallimer
