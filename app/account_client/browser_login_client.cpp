/*
 * Prepares a browser login by making its secrets, its deadline and its authorization URL together.
 * The URL carries the state and only the challenge derived from the verifier; the verifier itself
 * goes into the transaction, which needs it for the token request. The transaction gets its own
 * copy of the configuration but shares the client's borrowed transport and clock, so these two
 * must outlive both.
 */
#include "app/account_client/browser_login_client.h"

#include <algorithm>

#include <QUrlQuery>

#include "app/account_client/browser_login_error.h"
#include "app/account_client/pkce.h"
#include "platform/async/next_turn.h"
#include "platform/crypto/base64url.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/random_bytes.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;

constexpr int kRandomBytes = 32;
constexpr qsizetype kNonceLength = 64;
constexpr std::chrono::seconds kLifetime = 300s;

// 32 bytes are 256 bits, which base64url writes as 43 characters, the shortest verifier PKCE
// allows.
QString secureRandomText() {
    try {
        return QString::fromLatin1(platform::base64Url(platform::randomBytes(kRandomBytes)));
    } catch (const platform::CryptoError &) {
        throw BrowserLoginError(BrowserLoginError::Kind::randomnessFailure);
    }
}

bool isLowerHexNonce(const QString &nonce) {
    return nonce.size() == kNonceLength && std::all_of(nonce.begin(), nonce.end(), [](QChar c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

BrowserLoginClient::BrowserLoginClient(BrowserLoginConfiguration configuration, platform::HttpClient &transport,
                                       platform::Clock &clock)
    : configuration_(std::move(configuration)), transport_(&transport), clock_(&clock) {}

// The nonce is taken by value so that it survives the suspension; the client itself must still
// exist when the coroutine resumes, because start reads its members.
QCoro::Task<BrowserAuthorizationStart> BrowserLoginClient::beginAuthorization(std::optional<QString> nonce) {
    co_await platform::NextTurn{};
    co_return start(nonce);
}

BrowserAuthorizationStart BrowserLoginClient::start(const std::optional<QString> &nonce) const {
    const QString verifier = secureRandomText();
    const QString state = secureRandomText();
    const QString challenge = PKCE::challenge(verifier);
    const platform::Clock::TimePoint expiresAt = clock_->now() + kLifetime;

    const bool apple = configuration_.flow() == BrowserLoginConfiguration::Flow::appleWeb;
    QUrl url(endpointURL(configuration_.idpURL(), apple ? "v1/apple/login/start" : "authorize"), QUrl::StrictMode);
    QUrlQuery query;
    query.addQueryItem("response_type", "code");
    query.addQueryItem("client_id", configuration_.clientID());
    query.addQueryItem("redirect_uri", configuration_.redirectURI());
    query.addQueryItem("state", state);
    query.addQueryItem("code_challenge", challenge);
    query.addQueryItem("code_challenge_method", "S256");
    if (apple) {
        // Thrown before the transaction is created, so a refused nonce leaves nothing behind to
        // cancel.
        if (!nonce || !isLowerHexNonce(*nonce)) throw BrowserLoginError(BrowserLoginError::Kind::invalidConfiguration);
        query.addQueryItem("nonce", *nonce);
    }
    url.setQuery(query);
    if (!url.isValid()) throw BrowserLoginError(BrowserLoginError::Kind::invalidConfiguration);
    return {url, BrowserAuthorizationTransaction::create(configuration_, *transport_, *clock_,
                                                         {verifier, state, expiresAt})};
}

} // namespace pallimer
