// Starts browser logins: each beginAuthorization draws a fresh PKCE verifier and state (32 random
// bytes each, base64url), builds the authorization URL and hands back the transaction that will
// check the callback and exchange the code (browser_authorization_transaction.h):
//
//   generic   <idpURL>/authorize?response_type=code&client_id=…&redirect_uri=…&state=…
//                 &code_challenge=…&code_challenge_method=S256
//   appleWeb  <idpURL>/v1/apple/login/start?<the same six items>&nonce=<64 lower-case hex digits>
//
// Each transaction lives 300 seconds from its start on the injected clock. The client keeps no
// state of its own; it and its transactions live on the thread that uses them (the main thread).
#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include "app/account_client/browser_authorization_transaction.h"
#include "app/account_client/browser_login_configuration.h"
#include "platform/async/clock.h"
#include "platform/http/http_client.h"

namespace pallimer {

struct BrowserAuthorizationStart {
    QUrl authorizationURL;
    std::shared_ptr<BrowserAuthorizationTransaction> transaction;
};

class BrowserLoginClient {
public:
    BrowserLoginClient(BrowserLoginConfiguration configuration, platform::HttpClient &transport, platform::Clock &clock);

    const BrowserLoginConfiguration &configuration() const { return configuration_; }

    // Resumes on a later turn of the event loop, so that the caller can be cancelled meanwhile.
    // BrowserLoginError: randomnessFailure; invalidConfiguration for an appleWeb login without a
    // nonce of 64 lower-case hexadecimal digits (a generic login ignores the nonce).
    QCoro::Task<BrowserAuthorizationStart> beginAuthorization(std::optional<QString> nonce);

private:
    BrowserAuthorizationStart start(const std::optional<QString> &nonce) const;

    BrowserLoginConfiguration configuration_;
    platform::HttpClient *transport_;
    platform::Clock *clock_;
};

} // namespace pallimer
