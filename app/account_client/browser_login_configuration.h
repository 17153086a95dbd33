// The browser login's configuration: the identity provider's origin, the OAuth client id, the
// custom-scheme redirect URI the browser returns to, and the token endpoint's origin. Checked on
// the texts as written (UrlParts), so letter case counts:
//
//   idpURL, tokenOrigin   "http" or "https" exactly, a host, no user or password, path "" or "/",
//                         no query or fragment (a port is fine)
//   clientID              not empty
//   redirectURI           "<clientID lower-cased>.login:/oauth/callback": that scheme, no
//                         authority, exactly that path, no query or fragment
//
// Whether plain HTTP may be used at all is the account configuration's decision, made before it
// builds this value.
#pragma once

#include <optional>

#include <QString>

namespace pallimer {

class BrowserLoginConfiguration {
public:
    // generic: a plain authorization-code login for an access token; appleWeb: Apple sign-in
    // through the provider's web pages, for an identity token and an authorization code.
    enum class Flow { generic, appleWeb };

    // BrowserLoginError::invalidConfiguration when a rule above fails. Without a token origin the
    // identity provider's origin serves.
    BrowserLoginConfiguration(QString idpURL, QString clientID, QString redirectURI,
                              std::optional<QString> tokenOrigin, Flow flow);

    const QString &idpURL() const { return idpURL_; }
    const QString &clientID() const { return clientID_; }
    const QString &redirectURI() const { return redirectURI_; }
    const QString &tokenOrigin() const { return tokenOrigin_; }
    Flow flow() const { return flow_; }
    // The redirect URI's scheme, which the presenter waits for.
    QString callbackURLScheme() const;

    friend bool operator==(const BrowserLoginConfiguration &, const BrowserLoginConfiguration &) = default;

private:
    QString idpURL_;
    QString clientID_;
    QString redirectURI_;
    QString tokenOrigin_;
    Flow flow_;
};

// The endpoint at path under one of the configuration's origins, whether or not it ends in '/'.
QString endpointURL(const QString &origin, const char *path);

} // namespace pallimer
