// The device's client of the enrollment service. Every request goes to one of the two configured
// origins (checked by EnrollmentEndpointPolicy at construction), runs with a 15-second time-out on
// the transport the caller hands in, never follows a redirect, and is never retried:
//
//   POST idp "token"                   {"username"}                        -> {"access_token"}
//   POST api "enrollment/challenge"    no body, no Content-Type            -> EnrollmentChallenge
//   POST api "enroll"                  {"proof"[, "authorization_code"]}   -> APISession
//   POST api "session/challenge"       no body, no Content-Type            -> EnrollmentChallenge
//   POST api "session/renew"           {"proof"}                           -> APISession
//   GET  api "counter"                 Authorization: Bearer <token>       -> UserCounter
//   POST api "counter/increment"       Authorization: Bearer <token>       -> UserCounter
//
// Bodies are flat JSON objects of strings with Content-Type "application/json". A 2xx answer
// that does not decode is EnrollmentError::invalidResponse; any other status is
// EnrollmentError::server with the refusal mapped from the status and the error body; transport
// failures (platform::HttpError) and cancellation (platform::CancelledError) pass unchanged.
//
// An enrollment challenge must name exactly the configured audience and live 1 to 900 seconds;
// a session challenge must name the renewal audience (the audience with "enroll" replaced by
// "session/renew") and live 1 to 120 seconds. Only the two times of a challenge are compared,
// never the device clock. A returned session must name the identity's device.
#pragma once

#include <optional>

#include <QString>

#include "app/account_client/account_session_enrollment_api.h"
#include "platform/http/http_client.h"

namespace pallimer {

class EnrollmentClient final : public AccountSessionEnrollmentAPI {
public:
    // The origins as configured, in text; without an audience, the API origin with "enroll"
    // appended. EnrollmentError::invalidURL for an origin the policy refuses, or an audience that
    // is no http(s) URL with a host and exactly the path "/enroll" and no query, fragment, user or
    // password (the insecure-HTTP flag plays no part there).
    EnrollmentClient(QString idpURL, QString apiURL, platform::HttpClient &transport,
                     std::optional<QString> enrollmentAudience, bool allowsInsecureHTTPForDevelopment);

    const QString &idpURL() const { return idpURL_; }
    const QString &apiURL() const { return apiURL_; }
    const QString &enrollmentAudience() const { return enrollmentAudience_; }

    QCoro::Task<APISession> login(QString username, DeviceIdentity identity, platform::CancellationToken token = {});
    QCoro::Task<APISession> enroll(platform::SecretText idpToken, DeviceIdentity identity,
                                   platform::CancellationToken token = {});
    QCoro::Task<AppleEnrollmentPreparation> appleChallenge(platform::CancellationToken token = {}) override;
    // An empty identity token or authorization code fails with invalidResponse before anything is sent.
    QCoro::Task<APISession> completeAppleEnrollment(EnrollmentChallenge challenge, platform::SecretText identityToken,
                                                    platform::SecretText authorizationCode, DeviceIdentity identity,
                                                    platform::CancellationToken token = {});
    QCoro::Task<APISession> completeAppleEnrollment(EnrollmentChallenge challenge, platform::SecretText identityToken,
                                                    platform::SecretText authorizationCode, DeviceIdentity identity,
                                                    std::optional<EnrollmentReuseIntent> reuse,
                                                    platform::CancellationToken token = {}) override;
    // A fresh session for an identity the service knows, proved by a renewal proof alone.
    QCoro::Task<APISession> renew(DeviceIdentity identity, platform::CancellationToken token = {}) override;
    QCoro::Task<UserCounter> counter(platform::SecretText accessToken, platform::CancellationToken token = {});
    QCoro::Task<UserCounter> increment(platform::SecretText accessToken, platform::CancellationToken token = {});

private:
    QCoro::Task<EnrollmentChallenge> verifiedEnrollmentChallenge(platform::CancellationToken token);
    QCoro::Task<APISession> completeEnrollment(EnrollmentChallenge challenge, platform::SecretText idpToken,
                                               std::optional<platform::SecretText> authorizationCode,
                                               DeviceIdentity identity, std::optional<EnrollmentReuseIntent> reuse,
                                               platform::CancellationToken token);
    void checkEnrollmentChallenge(const EnrollmentChallenge &challenge) const;
    QString renewalAudience() const;

    platform::HttpRequest request(const QString &origin, const char *path, QByteArray method = "POST") const;
    // The answer's body when its status is 2xx; EnrollmentError::server with the mapped refusal otherwise.
    QCoro::Task<QByteArray> send(platform::HttpRequest request, platform::CancellationToken token);

    QString idpURL_;
    QString apiURL_;
    platform::HttpClient *transport_;
    QString enrollmentAudience_;
};

} // namespace pallimer
