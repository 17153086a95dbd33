/*
 * Takes one opened browser login from the raw callback text to a decoded answer. The two public
 * exchange methods share exchangeData, which validates the callback through beginExchange, awaits
 * exchangeCode and then decides from phase_ whether the answer still counts; only after that is
 * the body decoded. phase_ is the one member that changes, and it is read again after the await
 * because cancel() or a second exchange can run while the request is in flight.
 */
#include "app/account_client/browser_authorization_transaction.h"

#include <QUrlQuery>

#include "app/account_client/authorization_callback.h"
#include "app/account_client/browser_login_error.h"
#include "app/account_client/json_fields.h"
#include "platform/async/cancellation.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Kind = BrowserLoginError::Kind;

constexpr std::chrono::milliseconds kTokenRequestTimeout = 15s;
constexpr qsizetype kMaximumTokenResponseBytes = 30000;
// Both Apple fields at their limits take 20000 + 4096 = 24096 bytes, which leaves 5904 of the
// 30000 allowed for the JSON around them.
constexpr qsizetype kMaximumIdentityTokenBytes = 20000;
constexpr qsizetype kMaximumAuthorizationCodeBytes = 4096;

QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

// The view borrows the array's bytes, so the array must outlive it; both callers keep the body in
// a local while decoding.
std::string_view viewOf(const QByteArray &bytes) { return std::string_view(bytes.data(), std::size_t(bytes.size())); }

std::optional<BrowserTokenResponse> tokenFrom(const document::JSONObject &object) {
    const auto accessToken = json::text(object, "access_token");
    const auto tokenType = json::text(object, "token_type");
    const auto expiresIn = json::integer(object, "expires_in");
    if (!accessToken || !tokenType || !expiresIn) return std::nullopt;
    // The token type is compared with its letter case, so "bearer" is refused, as is a lifetime of
    // 0.
    if (accessToken->empty() || *tokenType != "Bearer" || *expiresIn <= 0) return std::nullopt;
    return BrowserTokenResponse{platform::SecretText(bytesOf(*accessToken)), *expiresIn};
}

std::optional<BrowserAppleCredentialResponse> appleCredentialFrom(const document::JSONObject &object) {
    const auto identityToken = json::text(object, "identity_token");
    const auto code = json::text(object, "authorization_code");
    if (!identityToken || !code) return std::nullopt;
    if (identityToken->empty() || qsizetype(identityToken->size()) > kMaximumIdentityTokenBytes || code->empty() ||
        qsizetype(code->size()) > kMaximumAuthorizationCodeBytes) {
        return std::nullopt;
    }
    return BrowserAppleCredentialResponse{platform::SecretText(bytesOf(*identityToken)),
                                          platform::SecretText(bytesOf(*code))};
}

} // namespace

std::shared_ptr<BrowserAuthorizationTransaction>
BrowserAuthorizationTransaction::create(BrowserLoginConfiguration configuration, platform::HttpClient &transport,
                                        platform::Clock &clock, Material material) {
    return std::shared_ptr<BrowserAuthorizationTransaction>(
        new BrowserAuthorizationTransaction(std::move(configuration), transport, clock, std::move(material)));
}

// The transport and clock are borrowed and must outlive the transaction, which a running exchange
// keeps alive.
BrowserAuthorizationTransaction::BrowserAuthorizationTransaction(BrowserLoginConfiguration configuration,
                                                                 platform::HttpClient &transport,
                                                                 platform::Clock &clock, Material material)
    : configuration_(std::move(configuration)), transport_(&transport), clock_(&clock), material_(std::move(material)) {}

// Only marks the phase and leaves the transport alone: a running exchangeData notices when its
// request returns and throws cancelled, while an exchange begun afterwards gets
// exchangeAlreadyStarted.
void BrowserAuthorizationTransaction::cancel() { phase_ = Phase::terminal; }

// The configured flow, not the method called, picks the endpoint in exchangeCode, so the caller
// must pair the two. The phase is already terminal when decoding starts, so an unusable body
// cannot be retried on this transaction.
QCoro::Task<BrowserTokenResponse> BrowserAuthorizationTransaction::exchange(QString callbackURL) {
    const QByteArray body = co_await exchangeData(std::move(callbackURL));
    auto response = json::decodeObjectBody(viewOf(body), tokenFrom);
    if (!response) throw BrowserLoginError(Kind::invalidTokenResponse);
    co_return std::move(*response);
}

QCoro::Task<BrowserAppleCredentialResponse> BrowserAuthorizationTransaction::exchangeAppleCredential(QString callbackURL) {
    const QByteArray body = co_await exchangeData(std::move(callbackURL));
    auto response = json::decodeObjectBody(viewOf(body), appleCredentialFrom);
    if (!response) throw BrowserLoginError(Kind::invalidTokenResponse);
    co_return std::move(*response);
}

QCoro::Task<QByteArray> BrowserAuthorizationTransaction::exchangeData(QString callbackURL) {
    const auto self = shared_from_this();  // the request may outlive every other owner
    QString code;
    try {
        code = beginExchange(callbackURL);
    } catch (...) {
        // A second call during a running exchange fails in beginExchange and lands here, so the
        // first call then finds the phase terminal and ends as cancelled.
        phase_ = Phase::terminal;
        throw;
    }
    std::exception_ptr failure;
    try {
        QByteArray body = co_await exchangeCode(code);
        // Cancelled, or asked again, while the request ran: this exchange no longer owns it.
        if (phase_ != Phase::exchanging) throw BrowserLoginError(Kind::cancelled);
        // The phase is still exchanging when this throws, so the code below passes expired on
        // instead of replacing it with cancelled.
        if (!isInTime()) throw BrowserLoginError(Kind::expired);
        phase_ = Phase::terminal;
        co_return body;
    } catch (...) {
        failure = std::current_exception();
    }
    // A phase that is terminal here was set from outside during the request, so cancelled replaces
    // whatever the request failed with.
    if (phase_ == Phase::terminal) throw BrowserLoginError(Kind::cancelled);
    phase_ = Phase::terminal;
    try {
        // Rethrown only to sort it by type: login errors keep their case, and anything else, such
        // as a transport exception, becomes exchangeFailed.
        std::rethrow_exception(failure);
    } catch (const BrowserLoginError &) {
        throw;
    } catch (...) {
        throw BrowserLoginError(Kind::exchangeFailed);
    }
}

QString BrowserAuthorizationTransaction::beginExchange(const QString &callbackURL) {
    if (phase_ != Phase::pending) throw BrowserLoginError(Kind::exchangeAlreadyStarted);
    if (!isInTime()) throw BrowserLoginError(Kind::expired);
    // Validation comes before the phase change, but a refused callback still spends the
    // transaction, since exchangeData makes it terminal.
    QString code = AuthorizationCallback::validate(callbackURL, configuration_.redirectURI(), material_.state);
    phase_ = Phase::exchanging;
    return code;
}

QCoro::Task<QByteArray> BrowserAuthorizationTransaction::exchangeCode(QString code) {
    const bool apple = configuration_.flow() == BrowserLoginConfiguration::Flow::appleWeb;
    platform::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(endpointURL(configuration_.tokenOrigin(), apple ? "v1/apple/login/token" : "oauth/token"),
                       QUrl::StrictMode);
    request.timeout = kTokenRequestTimeout;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Cache-Control", "no-store");
    QUrlQuery form;
    form.addQueryItem("grant_type", "authorization_code");
    form.addQueryItem("client_id", configuration_.clientID());
    form.addQueryItem("redirect_uri", configuration_.redirectURI());
    form.addQueryItem("code", code);
    // The endpoint can hash the verifier and compare it with the code_challenge of the
    // authorization URL, which ties the code to this login.
    form.addQueryItem("code_verifier", material_.verifier);
    request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    const platform::HttpResponse response = co_await transport_->send(std::move(request));
    if (response.status < 200 || response.status > 299) throw BrowserLoginError(Kind::exchangeFailed);
    if (response.body.size() > kMaximumTokenResponseBytes) throw BrowserLoginError(Kind::invalidTokenResponse);
    co_return response.body;
}

bool BrowserAuthorizationTransaction::isInTime() const { return clock_->now() <= material_.expiresAt; }

} // namespace pallimer
