// The device's client of the account API, called with the bearer access token of a signed-in
// session. Every request goes to the one origin that EnrollmentEndpointPolicy accepted at
// construction, carries "Authorization: Bearer <token>" (printed redacted), is sent once through
// the transport the caller hands in (which never follows a redirect: a 3xx is the answer) and is
// judged only when its answer comes from that origin and exactly the call's path (the check of
// platform::HttpResponse::comesFrom), else AccountClientError::invalidResponse:
//
//   GET    v1/account                   Cache-Control: no-store            15 s  200 -> AccountProfile
//   DELETE v1/account                                                      15 s  202 accepted, 204 completed
//   PUT    v1/devices/current/platform  no-store, JSON {"platform": raw}    3 s  204
//   DELETE v1/devices/current                                              15 s  204
//   GET    v1/account/mcp-tokens        no-store                           15 s  200 -> {"tokens": [metadata]}
//   POST   v1/account/mcp-tokens        no-store, JSON {"client_name", "expires_in_days"}
//                                                                          15 s  201 -> MCPTokenReceipt
//   DELETE v1/account/mcp-tokens/<id>   no-store                           15 s  204
//
// Other answers: 401 is unauthorized; 500 to 599 are serviceUnavailable (the registration keeps
// them as httpStatus); every other status, another 2xx or a refused redirect included, is
// httpStatus. The deletion differs: 401 and a transfer without an answer are
// deletionOutcomeUnknown, 503 deletionUnavailable. Elsewhere a transfer without an answer
// (platform::HttpError, platform::CancelledError) passes unchanged. Nothing is retried or cached.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include <QString>
#include <QUrl>

#include "app/account_client/account_session_account_api.h"
#include "app/account_client/mcp_token.h"
#include "platform/http/http_client.h"

namespace pallimer {

class AccountClient final : public AccountSessionAccountAPI {
public:
    // AccountClientError::invalidOrigin for an origin the endpoint policy refuses. Sends nothing.
    AccountClient(QString accountOrigin, platform::HttpClient &transport, bool allowsInsecureHTTPForDevelopment);

    // As configured.
    const QString &accountOrigin() const { return accountOrigin_; }

    QCoro::Task<AccountProfile> profile(platform::SecretText token, platform::CancellationToken cancel = {}) override;
    QCoro::Task<AccountDeletionResult> deleteAccount(platform::SecretText token,
                                                     platform::CancellationToken cancel = {}) override;
    QCoro::Task<> registerCurrentDevicePlatform(platform::SecretText token, RegisteredDevicePlatform platform,
                                                platform::CancellationToken cancel = {}) override;
    QCoro::Task<> unbindCurrentDevice(platform::SecretText token, platform::CancellationToken cancel = {}) override;

    QCoro::Task<std::vector<MCPTokenMetadata>> mcpTokens(platform::SecretText token,
                                                         platform::CancellationToken cancel = {});
    // Refused with invalidResponse before sending: a name blank after trimming white space, of
    // more than 80 Unicode scalars, or holding U+0000 to U+001F or U+007F; days outside 1 to 90.
    // The name is sent as passed.
    QCoro::Task<MCPTokenReceipt> createMCPToken(platform::SecretText token, QString clientName,
                                                std::int64_t expiresInDays, platform::CancellationToken cancel = {});
    // Refused with invalidResponse before sending unless id is a UUID in its 36-character text
    // (either case); sent exactly as passed.
    QCoro::Task<> revokeMCPToken(platform::SecretText token, QString id, platform::CancellationToken cancel = {});

    // The request URL of a path relative to the origin: empty pieces of the path dropped, so "",
    // "/" and doubled slashes make no difference on either side.
    QUrl endpoint(std::string_view relativePath) const;

private:
    static constexpr std::chrono::milliseconds requestTimeout{15000};

    struct Call {
        QByteArray method;
        std::string_view relativePath;
        std::chrono::milliseconds timeout;
        bool noStore;
    };

    // Callers build it in a statement of its own: GCC 12 destroys the braced temporaries of a
    // co_await expression twice.
    platform::HttpRequest request(const Call &call, const platform::SecretText &token) const;
    // The answer, once it passed checkedResponse for the request's own path.
    QCoro::Task<platform::HttpResponse> send(platform::HttpRequest request, platform::CancellationToken cancel) const;
    const platform::HttpResponse &checkedResponse(const platform::HttpResponse &response, const QString &path) const;

    QString accountOrigin_;
    QUrl originURL_;
    QString originWithoutSlash_;
    platform::HttpClient *transport_;
};

} // namespace pallimer
