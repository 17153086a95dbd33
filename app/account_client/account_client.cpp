/*
 * Turns account operations into HTTP requests and their answers into values or AccountClientError.
 * A call builds its request from a method, a path and a timeout, and send hands it to the
 * transport and checks where the answer came from before the caller looks at the status. The
 * origin is validated and normalised once, in the constructor, and both the URLs and the origin
 * check rest on that form. The calls change no member, so calls in flight share just the
 * transport.
 */
#include "app/account_client/account_client.h"

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_endpoint_policy.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_client/url_parts.h"
#include "document/json_writer.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAccountPath = "v1/account";
constexpr std::string_view kDevicePlatformPath = "v1/devices/current/platform";
constexpr std::string_view kCurrentDevicePath = "v1/devices/current";
// Much shorter than the 15 seconds of the other calls, so a caller awaiting the registration is
// held up for less time.
constexpr std::chrono::milliseconds kPlatformRegistrationTimeout = 3s;


} // namespace

AccountClient::AccountClient(QString accountOrigin, platform::HttpClient &transport,
                             bool allowsInsecureHTTPForDevelopment)
    : accountOrigin_(std::move(accountOrigin)), transport_(&transport) {
    // Translated here so that whoever constructs the client has a single error type to handle.
    try {
        EnrollmentEndpointPolicy::validateOrigin(accountOrigin_.toStdString(), allowsInsecureHTTPForDevelopment);
    } catch (const EnrollmentError &) {
        throw AccountClientError::invalidOrigin();
    }
    // The policy has refused every path but "/" and any user, password, query or fragment.
    originWithoutSlash_ = accountOrigin_.endsWith('/') ? accountOrigin_.chopped(1) : accountOrigin_;
    // Built from the slashless text, so that assignment has to come first. This is the URL against
    // which checkedResponse compares answers.
    originURL_ = QUrl(originWithoutSlash_, QUrl::StrictMode);
}

QUrl AccountClient::endpoint(std::string_view relativePath) const {
    QString url = originWithoutSlash_;
    // Skipping empty pieces and adding one slash before each remaining piece makes "/v1//account/"
    // end in "/v1/account", without a trailing slash. The stored origin must therefore not end in
    // a slash.
    for (const QString &piece : QString::fromUtf8(relativePath.data(), qsizetype(relativePath.size()))
                                    .split('/', Qt::SkipEmptyParts)) {
        url += '/' + piece;
    }
    return QUrl(url, QUrl::StrictMode);
}

QCoro::Task<AccountProfile> AccountClient::profile(platform::SecretText token, platform::CancellationToken cancel) {
    platform::HttpRequest outgoing = request({"GET", kAccountPath, requestTimeout, true}, token);
    const platform::HttpResponse response = co_await send(std::move(outgoing), cancel);
    if (response.status != 200) throw AccountClientError::forStatus(response.status);
    auto profile = AccountProfile::decode(response.body);
    // A 200 whose body does not decode is an error, not an empty profile.
    if (!profile) throw AccountClientError::invalidResponse();
    co_return std::move(*profile);
}

// A lost answer or a cancellation may come after the service has acted on the request, so neither
// may be reported as "not deleted". An answer that fails the origin check is not caught here and
// stays invalidResponse.
QCoro::Task<AccountDeletionResult> AccountClient::deleteAccount(platform::SecretText token,
                                                                platform::CancellationToken cancel) {
    platform::HttpResponse response;
    try {
        platform::HttpRequest outgoing = request({"DELETE", kAccountPath, requestTimeout, false}, token);
        response = co_await send(std::move(outgoing), cancel);
    } catch (const platform::HttpError &) {
        throw AccountClientError::deletionOutcomeUnknown();
    } catch (const platform::CancelledError &) {
        throw AccountClientError::deletionOutcomeUnknown();
    }
    // 503 needs its own case because forStatus would make it serviceUnavailable; 500 still takes
    // that route through the default, and 404 becomes httpStatus(404).
    switch (response.status) {
    case 202: co_return AccountDeletionResult::accepted;
    case 204: co_return AccountDeletionResult::completed;
    // The token may have died with the account: whether the deletion happened is unknown.
    case 401: throw AccountClientError::deletionOutcomeUnknown();
    case 503: throw AccountClientError::deletionUnavailable();
    default: throw AccountClientError::forStatus(response.status);
    }
}

QCoro::Task<> AccountClient::registerCurrentDevicePlatform(platform::SecretText token,
                                                           RegisteredDevicePlatform platform,
                                                           platform::CancellationToken cancel) {
    // The parameter named platform does not hide the namespace here: a name before :: is looked up
    // among namespaces and types, not variables.
    platform::HttpRequest put = request({"PUT", kDevicePlatformPath, kPlatformRegistrationTimeout, true}, token);
    put.setHeader("Content-Type", "application/json");
    put.body = QByteArray::fromStdString(
        document::JSONWriter().beginObject().key("platform").string(rawValue(platform)).endObject().text());
    const platform::HttpResponse response = co_await send(std::move(put), cancel);
    // Passing false keeps server errors as plain statuses: 503 becomes httpStatus(503), while 401
    // is still unauthorized.
    if (response.status != 204) throw AccountClientError::forStatus(response.status, false);
}

QCoro::Task<> AccountClient::unbindCurrentDevice(platform::SecretText token, platform::CancellationToken cancel) {
    platform::HttpRequest outgoing = request({"DELETE", kCurrentDevicePath, requestTimeout, false}, token);
    const platform::HttpResponse response = co_await send(std::move(outgoing), cancel);
    if (response.status != 204) throw AccountClientError::forStatus(response.status);
}

// Reads the call's path view before returning, so the text behind it has to live no longer than
// this call. Content type and body are left to the callers that send one.
platform::HttpRequest AccountClient::request(const Call &call, const platform::SecretText &token) const {
    platform::HttpRequest result;
    result.method = call.method;
    result.url = endpoint(call.relativePath);
    result.timeout = call.timeout;
    result.setBearerToken(token);
    if (call.noStore) result.setHeader("Cache-Control", "no-store");
    return result;
}

QCoro::Task<platform::HttpResponse> AccountClient::send(platform::HttpRequest request,
                                                        platform::CancellationToken cancel) const {
    // Taken before the request is moved away, since its URL can't be relied on afterwards.
    const QString path = request.url.path(QUrl::FullyDecoded);
    const platform::HttpResponse response = co_await transport_->send(std::move(request), cancel);
    co_return checkedResponse(response, path);
}

// Returns the very reference it was given, so the result is valid just as long as the caller's
// response. Running before any status is read, it keeps a 401 from another origin or path from
// being taken for an expired session.
const platform::HttpResponse &AccountClient::checkedResponse(const platform::HttpResponse &response,
                                                             const QString &path) const {
    if (!response.comesFrom(originURL_, path)) throw AccountClientError::invalidResponse();
    return response;
}

} // namespace pallimer
