// One browser login after its authorization URL was opened: it checks the browser's callback
// (authorization_callback.h) and exchanges the code once at the token endpoint:
//
//   POST <tokenOrigin>/oauth/token            (generic)   -> {"access_token", "token_type": "Bearer", "expires_in" > 0}
//   POST <tokenOrigin>/v1/apple/login/token   (appleWeb)  -> {"identity_token" 1-20000 bytes,
//                                                             "authorization_code" 1-4096 bytes}
//   Content-Type: application/x-www-form-urlencoded, Cache-Control: no-store, 15 s, body
//   grant_type=authorization_code&client_id=…&redirect_uri=…&code=…&code_verifier=…
//
// Phases: pending -> exchanging -> terminal; cancel() or any failure makes it terminal, and a
// transaction is used once. The lifetime (300 s from the start, on the injected clock; its last
// instant still counts) is checked when the exchange begins and again when the answer arrives. An
// exchange whose transaction was cancelled or asked again meanwhile ends as cancelled, whatever
// the endpoint answered. A status outside 200-299, a redirect or a failed transfer is
// exchangeFailed; a body over 30000 bytes or not as above is invalidTokenResponse.
#pragma once

#include <memory>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/account_client/browser_login_configuration.h"
#include "platform/async/clock.h"
#include "platform/http/http_client.h"
#include "platform/http/secret_text.h"

namespace pallimer {

struct BrowserTokenResponse {
    platform::SecretText accessToken;
    std::int64_t expiresIn = 0;
    friend bool operator==(const BrowserTokenResponse &, const BrowserTokenResponse &) = default;
};

struct BrowserAppleCredentialResponse {
    platform::SecretText identityToken;
    platform::SecretText authorizationCode;
    friend bool operator==(const BrowserAppleCredentialResponse &, const BrowserAppleCredentialResponse &) = default;
};

class BrowserAuthorizationTransaction : public std::enable_shared_from_this<BrowserAuthorizationTransaction> {
public:
    struct Material {
        QString verifier;
        QString state;
        platform::Clock::TimePoint expiresAt;
    };

    // Only BrowserLoginClient starts transactions.
    static std::shared_ptr<BrowserAuthorizationTransaction> create(BrowserLoginConfiguration configuration,
                                                                   platform::HttpClient &transport,
                                                                   platform::Clock &clock, Material material);

    // Ends the transaction whatever its phase; a token request in flight is discarded.
    void cancel();
    // For the generic flow.
    QCoro::Task<BrowserTokenResponse> exchange(QString callbackURL);
    // For the appleWeb flow.
    QCoro::Task<BrowserAppleCredentialResponse> exchangeAppleCredential(QString callbackURL);

private:
    enum class Phase { pending, exchanging, terminal };

    BrowserAuthorizationTransaction(BrowserLoginConfiguration configuration, platform::HttpClient &transport,
                                    platform::Clock &clock, Material material);

    // The token endpoint's body; the transaction is terminal afterwards, whatever happened.
    QCoro::Task<QByteArray> exchangeData(QString callbackURL);
    // The validated code; the phase moves to exchanging.
    QString beginExchange(const QString &callbackURL);
    QCoro::Task<QByteArray> exchangeCode(QString code);
    bool isInTime() const;

    BrowserLoginConfiguration configuration_;
    platform::HttpClient *transport_;
    platform::Clock *clock_;
    Material material_;
    Phase phase_ = Phase::pending;
};

} // namespace pallimer
