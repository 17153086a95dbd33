/*
 * Trades proofs of identity for API sessions and uses those sessions on the counter. An enrollment
 * fetches a challenge, has the DeviceIdentity make a proof over it, posts the proof and accepts
 * the answered session only if it names the same device; login and enroll run this in one go,
 * while the Apple path hands the challenge to the caller between its two halves. Renewal has the
 * same shape with its own audience and a shorter limit. Requests are built by request and their
 * answers pass through send, which judges the status before anything is decoded. The members are
 * set at construction and hold no progress of an exchange.
 */
#include "app/account_client/enrollment_client.h"

#include "app/account_client/enrollment_endpoint_policy.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_client/json_fields.h"
#include "app/account_client/server_error_mapping.h"
#include "app/account_client/url_parts.h"
#include "document/json_reader.h"
#include "document/json_writer.h"
#include "platform/crypto/sha256.h"

namespace pallimer {
namespace {

constexpr std::chrono::seconds kRequestTimeout{15};
// Both limits are inclusive and apply to expires_at minus issued_at: a challenge issued at 1000
// passes with an expiry of 1900 and fails with 1901.
constexpr std::int64_t kMaximumEnrollmentChallengeSeconds = 900;
constexpr std::int64_t kMaximumSessionChallengeSeconds = 120;
// Compared exactly, so "/enroll/" is refused. renewalAudience counts on this ending when it cuts
// the last segment off.
constexpr const char *kEnrollmentPath = "/enroll";

// Joins with a single slash whether or not the origin brings its own, since the policy accepts
// both an empty path and "/".
QString withPathComponent(const QString &url, const QString &component) {
    return url.endsWith('/') ? url + component : url + '/' + component;
}

// The port is not looked at, so an audience on port 8080 passes. It must still match the audience
// of a challenge character by character later.
bool isAcceptableAudience(const QString &audience) {
    const auto parts = UrlParts::parse(audience.toStdString());
    return parts && (parts->scheme == "http" || parts->scheme == "https") && parts->host && !parts->host->empty() &&
           parts->path == kEnrollmentPath && !parts->query && !parts->fragment && !parts->user && !parts->password;
}

void setJSONBody(platform::HttpRequest &request, const document::JSONWriter &body) {
    request.setHeader("Content-Type", "application/json");
    request.body = QByteArray::fromStdString(body.text());
}

// The view copies nothing, so the secret must outlive it. Callers pass a local or a coroutine
// parameter that lives until the body is written.
std::string_view bytesOf(const platform::SecretText &secret) {
    return std::string_view(secret.reveal().data(), std::size_t(secret.reveal().size()));
}

// Bridges the decoders, which report failure as an empty optional, and the coroutines, which
// report it by throwing. The value is moved out of the optional.
template <typename T>
T decodedOrInvalid(std::optional<T> value) {
    if (!value) throw EnrollmentError::invalidResponse();
    return std::move(*value);
}

// The identity provider's token answer: {"access_token": text}.
platform::SecretText decodeIdPToken(const QByteArray &body) {
    // A failed step yields null or nothing for the next one, so a body that is not JSON, a root
    // that is not an object and an absent token all end in the one throw below.
    const auto document = document::readJSON(std::string_view(body.data(), std::size_t(body.size())));
    const auto *object = document ? document->root.as<document::JSONObject>() : nullptr;
    const auto token = object ? json::text(*object, "access_token") : std::nullopt;
    if (!token) throw EnrollmentError::invalidResponse();
    return platform::SecretText(QByteArray(token->data(), qsizetype(token->size())));
}

// Only the device is compared; the session's userID is taken as the service gives it.
void checkSessionNames(const APISession &session, const DeviceIdentity &identity) {
    if (session.deviceID != identity.deviceID()) throw EnrollmentError::invalidResponse();
}

} // namespace

// The transport is kept as a plain pointer, so it has to outlive the client and each task started
// from it.
EnrollmentClient::EnrollmentClient(QString idpURL, QString apiURL, platform::HttpClient &transport,
                                   std::optional<QString> enrollmentAudience, bool allowsInsecureHTTPForDevelopment)
    : idpURL_(std::move(idpURL)), apiURL_(std::move(apiURL)), transport_(&transport) {
    // The checks read the members because the parameters have been moved from.
    EnrollmentEndpointPolicy::validateOrigin(idpURL_.toStdString(), allowsInsecureHTTPForDevelopment);
    EnrollmentEndpointPolicy::validateOrigin(apiURL_.toStdString(), allowsInsecureHTTPForDevelopment);
    // The origin is validated by now, so its path is empty or "/" and appending "enroll" gives
    // exactly "/enroll". A configured audience may name another host than the API origin; it
    // passes the same check as the default.
    enrollmentAudience_ = enrollmentAudience ? *enrollmentAudience : withPathComponent(apiURL_, "enroll");
    if (!isAcceptableAudience(enrollmentAudience_)) throw EnrollmentError::invalidURL();
}

// Parameters here and in the other coroutines are taken by value so that the coroutine frame owns
// them; a reference could dangle once the task is suspended at a co_await.
QCoro::Task<APISession> EnrollmentClient::login(QString username, DeviceIdentity identity,
                                                platform::CancellationToken token) {
    platform::HttpRequest tokenRequest = request(idpURL_, "token");
    setJSONBody(tokenRequest, document::JSONWriter().beginObject().key("username").string(username.toStdString()).endObject());
    const platform::SecretText idpToken = decodeIdPToken(co_await send(std::move(tokenRequest), token));
    co_return co_await enroll(idpToken, std::move(identity), token);
}

// The plain path: no authorization code and no reuse intent go into the completion.
QCoro::Task<APISession> EnrollmentClient::enroll(platform::SecretText idpToken, DeviceIdentity identity,
                                                 platform::CancellationToken token) {
    EnrollmentChallenge challenge = co_await verifiedEnrollmentChallenge(token);
    co_return co_await completeEnrollment(std::move(challenge), std::move(idpToken), std::nullopt, std::move(identity),
                                          std::nullopt, token);
}

// First half of the Apple path. The caller keeps the returned challenge and passes it back to
// completeAppleEnrollment within its lifetime.
QCoro::Task<AppleEnrollmentPreparation> EnrollmentClient::appleChallenge(platform::CancellationToken token) {
    EnrollmentChallenge challenge = co_await verifiedEnrollmentChallenge(token);
    // The request carries the lower-case hex of the nonce's SHA-256, 64 characters, while the
    // challenge keeps the nonce itself. It must be computed before the next line moves the
    // challenge away.
    const QString requestNonce = QString::fromLatin1(platform::sha256(challenge.nonce.toUtf8()).toHex());
    co_return AppleEnrollmentPreparation{std::move(challenge), requestNonce};
}

QCoro::Task<APISession> EnrollmentClient::completeAppleEnrollment(EnrollmentChallenge challenge,
                                                                  platform::SecretText identityToken,
                                                                  platform::SecretText authorizationCode,
                                                                  DeviceIdentity identity,
                                                                  platform::CancellationToken token) {
    // The extra std::nullopt selects the overload with a reuse intent; without it this call would
    // name itself.
    co_return co_await completeAppleEnrollment(std::move(challenge), std::move(identityToken),
                                               std::move(authorizationCode), std::move(identity), std::nullopt, token);
}

QCoro::Task<APISession> EnrollmentClient::completeAppleEnrollment(EnrollmentChallenge challenge,
                                                                  platform::SecretText identityToken,
                                                                  platform::SecretText authorizationCode,
                                                                  DeviceIdentity identity,
                                                                  std::optional<EnrollmentReuseIntent> reuse,
                                                                  platform::CancellationToken token) {
    if (identityToken.isEmpty() || authorizationCode.isEmpty()) throw EnrollmentError::invalidResponse();
    // Apple's identity token takes the place of the identity provider's token; from here on only
    // the authorization code and the reuse intent set this path apart from enroll.
    co_return co_await completeEnrollment(std::move(challenge), std::move(identityToken), std::move(authorizationCode),
                                          std::move(identity), std::move(reuse), token);
}

// Needs no token from an identity provider: the device's proof over a fresh session challenge is
// the whole request.
QCoro::Task<APISession> EnrollmentClient::renew(DeviceIdentity identity, platform::CancellationToken token) {
    const EnrollmentChallenge challenge =
        decodedOrInvalid(EnrollmentChallenge::decode(co_await send(request(apiURL_, "session/challenge"), token)));
    // The two audiences end differently, so a challenge issued for enrolling cannot pass here. The
    // check comes before the proof, so that none is made for a challenge with a wrong audience or
    // lifetime.
    if (challenge.audience != renewalAudience() || !challenge.hasLifetimeWithin(kMaximumSessionChallengeSeconds)) {
        throw EnrollmentError::invalidResponse();
    }
    const platform::SecretText proof = identity.renewalProof(challenge);
    platform::HttpRequest renewRequest = request(apiURL_, "session/renew");
    setJSONBody(renewRequest, document::JSONWriter().beginObject().key("proof").string(bytesOf(proof)).endObject());
    const APISession session = decodedOrInvalid(APISession::decode(co_await send(std::move(renewRequest), token)));
    checkSessionNames(session, identity);
    co_return session;
}

// The client stores no access token and does not renew one by itself. A refused token surfaces as
// EnrollmentError::server, and calling renew is left to the caller.
QCoro::Task<UserCounter> EnrollmentClient::counter(platform::SecretText accessToken, platform::CancellationToken token) {
    platform::HttpRequest counterRequest = request(apiURL_, "counter", "GET");
    counterRequest.setBearerToken(accessToken);
    co_return decodedOrInvalid(UserCounter::decode(co_await send(std::move(counterRequest), token)));
}

QCoro::Task<UserCounter> EnrollmentClient::increment(platform::SecretText accessToken,
                                                     platform::CancellationToken token) {
    platform::HttpRequest incrementRequest = request(apiURL_, "counter/increment");
    incrementRequest.setBearerToken(accessToken);
    co_return decodedOrInvalid(UserCounter::decode(co_await send(std::move(incrementRequest), token)));
}

// Shared by enroll and appleChallenge, so neither hands on a challenge that has not been checked.
QCoro::Task<EnrollmentChallenge> EnrollmentClient::verifiedEnrollmentChallenge(platform::CancellationToken token) {
    EnrollmentChallenge challenge =
        decodedOrInvalid(EnrollmentChallenge::decode(co_await send(request(apiURL_, "enrollment/challenge"), token)));
    checkEnrollmentChallenge(challenge);
    co_return challenge;
}

QCoro::Task<APISession> EnrollmentClient::completeEnrollment(EnrollmentChallenge challenge,
                                                             platform::SecretText idpToken,
                                                             std::optional<platform::SecretText> authorizationCode,
                                                             DeviceIdentity identity,
                                                             std::optional<EnrollmentReuseIntent> reuse,
                                                             platform::CancellationToken token) {
    // Checked again because on the Apple path the challenge comes back from the caller rather than
    // straight from the service. For enroll this repeats the check without another request.
    checkEnrollmentChallenge(challenge);
    // The identity token and the reuse intent enter the request only through this proof; the body
    // has no field of their own for them.
    const platform::SecretText proof = identity.enrollmentProof(idpToken, challenge, reuse);
    document::JSONWriter body;
    body.beginObject();
    // Without a code the key is left out altogether, not sent as null or as empty text.
    if (authorizationCode) body.key("authorization_code").string(bytesOf(*authorizationCode));
    body.key("proof").string(bytesOf(proof)).endObject();
    platform::HttpRequest enrollRequest = request(apiURL_, "enroll");
    setJSONBody(enrollRequest, body);
    const APISession session = decodedOrInvalid(APISession::decode(co_await send(std::move(enrollRequest), token)));
    checkSessionNames(session, identity);
    co_return session;
}

// The audience is compared as text, not as a URL: the same address with and without ":443" counts
// as different.
void EnrollmentClient::checkEnrollmentChallenge(const EnrollmentChallenge &challenge) const {
    if (challenge.audience != enrollmentAudience_ || !challenge.hasLifetimeWithin(kMaximumEnrollmentChallengeSeconds)) {
        throw EnrollmentError::invalidResponse();
    }
}

// The enrollment audience ends in "/enroll" (construction checked it): its last segment gives
// way to "session/renew", scheme, host and port as configured.
QString EnrollmentClient::renewalAudience() const {
    // Cuts six characters, the view's size leaving out the terminator, so "/enroll" becomes "/"
    // and then "/session/renew". chopped requires a text at least that long, which the
    // constructor's check guarantees.
    return enrollmentAudience_.chopped(QStringView(u"enroll").size()) + "session/renew";
}

platform::HttpRequest EnrollmentClient::request(const QString &origin, const char *path, QByteArray method) const {
    platform::HttpRequest result;
    result.method = std::move(method);
    // Strict mode makes a malformed address an invalid QUrl, where the default mode would try to
    // repair it.
    result.url = QUrl(withPathComponent(origin, path), QUrl::StrictMode);
    result.timeout = kRequestTimeout;
    return result;
}

// The order of the tests decides the error: a status such as 0 or 1000 is no HTTP status and gives
// invalidResponse, 204 returns its body, and 302 or 404 gives a server refusal. Callers therefore
// decode only bodies of 2xx answers.
QCoro::Task<QByteArray> EnrollmentClient::send(platform::HttpRequest request, platform::CancellationToken token) {
    const platform::HttpResponse response = co_await transport_->send(std::move(request), token);
    if (response.status < 100 || response.status > 999) throw EnrollmentError::invalidResponse();
    if (response.status >= 200 && response.status <= 299) co_return response.body;
    throw EnrollmentError::server(mapServerError(response.status, readServerErrorDetail(response.body)));
}

} // namespace pallimer
