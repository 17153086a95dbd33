/*
 * Sorts failures into fixed kinds and words a message for each. EnrollmentServerError::map picks a
 * refusal from the status and, for a 401, from the normalized detail matched against a rule table.
 * EnrollmentError can carry such a refusal and shows its message as its own. It composes its text
 * once, at construction, so that what() can return a pointer into stored text.
 */
#include "app/account_client/enrollment_error.h"

#include "document/unicode_text.h"
#include "platform/keychain/keychain_backing.h"

namespace pallimer {
namespace {

using Server = EnrollmentServerError::Kind;

// The 401 details the service words its refusals with, tested in this order on the trimmed,
// lower-cased text.
struct DetailRule {
    // With equals the whole detail must be the text, so "error: device_unknown" does not match
    // that rule; contains also accepts words before and after it.
    enum class Test { contains, equals } test;
    // Has to be written in lower case, because the detail is lower-cased before the comparison and
    // a capital here could not match.
    std::string_view text;
    Server result;
};
// The first rule that holds wins, so a new rule with a broader text belongs after the narrower
// ones it would otherwise hide.
constexpr DetailRule kUnauthorizedRules[] = {
    {DetailRule::Test::contains, "challenge expired or already used", Server::challengeExpiredOrUsed},
    {DetailRule::Test::equals, "device_unknown", Server::deviceUnknown},
    {DetailRule::Test::equals, "unknown device binding", Server::deviceUnknown},
    {DetailRule::Test::equals, "account_deleting", Server::accountDeleting},
    {DetailRule::Test::equals, "invalid_proof", Server::invalidProof},
    {DetailRule::Test::contains, "invalid device proof", Server::invalidProof},
    {DetailRule::Test::contains, "invalid or expired api token", Server::unauthorized},
};

} // namespace

// Lets the equals rules ignore case and outer white space: " Device_Unknown" followed by a line
// break becomes "device_unknown".
std::string normalizedServerDetail(std::string_view detail) {
    const std::string_view trimmed = document::unicode::trimScalars(detail, document::unicode::isWhiteSpace);
    return QString::fromUtf8(trimmed.data(), qsizetype(trimmed.size())).toLower().toStdString();
}

EnrollmentServerError::EnrollmentServerError(Kind kind) : kind_(kind) {
    // These two kinds carry a status and must come from their factories, since errorDescription
    // dereferences the status for httpStatus. Q_ASSERT checks this in debug builds only.
    Q_ASSERT(kind != Kind::unavailable && kind != Kind::httpStatus);
}

EnrollmentServerError EnrollmentServerError::unavailable(std::int64_t statusCode) {
    return EnrollmentServerError(Kind::unavailable, statusCode);
}

EnrollmentServerError EnrollmentServerError::httpStatus(std::int64_t statusCode) {
    return EnrollmentServerError(Kind::httpStatus, statusCode);
}

// The detail counts for a 401 alone. A 401 that no rule matches ends as httpStatus(401), a 503
// becomes unavailable and a 404 httpStatus. Kinds that are not in the table, such as
// deviceBoundToOtherUser, do not come from here.
EnrollmentServerError EnrollmentServerError::map(std::int64_t statusCode, std::string_view detail) {
    if (statusCode == 401) {
        const std::string text = normalizedServerDetail(detail);
        for (const DetailRule &rule : kUnauthorizedRules) {
            const bool holds = rule.test == DetailRule::Test::equals ? text == rule.text
                                                                      : text.find(rule.text) != std::string::npos;
            if (holds) return EnrollmentServerError(rule.result);
        }
    }
    if (statusCode >= 500 && statusCode <= 599) return unavailable(statusCode);
    return httpStatus(statusCode);
}

QString EnrollmentServerError::errorDescription() const {
    // There is no default case, so compilers can warn when a new Kind has no message. Reaching the
    // end would be undefined behaviour.
    switch (kind_) {
    case Kind::unavailable: return "The enrollment service is unavailable.";
    case Kind::httpStatus: return QString("The server returned HTTP %1.").arg(*statusCode_);
    case Kind::challengeExpiredOrUsed: return "The enrollment challenge expired or was already used.";
    case Kind::invalidProof: return "The server rejected the device or identity proof.";
    case Kind::appleAuthorizationRejected: return "Apple authorization expired or was rejected. Please sign in again.";
    case Kind::deviceUnknown: return "This device is not enrolled or its binding is unavailable.";
    case Kind::accountDeleting: return "This account is being deleted.";
    case Kind::deviceBoundToOtherUser: return "This device is already enrolled to another account.";
    case Kind::deviceReuseRejected: return "The existing device binding cannot be reused.";
    case Kind::deletionInProgress: return "Account deletion is still in progress.";
    case Kind::unauthorized: return "The account session was rejected.";
    }
    Q_UNREACHABLE();
}

// what_ is built by a member function that reads the other fields, so it must stay the last member
// declared: members are initialized in declaration order, not in the order of this list.
EnrollmentError::EnrollmentError(Kind kind, std::int32_t keychainStatus, QString keychainMessage,
                                 std::int64_t httpStatusCode, std::optional<EnrollmentServerError> server)
    : kind_(kind), keychainStatus_(keychainStatus), keychainMessage_(std::move(keychainMessage)),
      httpStatusCode_(httpStatusCode), server_(server), what_(errorDescription().toStdString()) {}

EnrollmentError EnrollmentError::keychain(const platform::KeychainError &failure) {
    return keychain(failure.status(), failure.description());
}

EnrollmentError EnrollmentError::keychain(std::int32_t status, QString storeMessage) {
    return EnrollmentError(Kind::keychain, status, std::move(storeMessage));
}

// The text is the transport's; the message shows only the status.
EnrollmentError EnrollmentError::http(std::int64_t statusCode, QString) {
    // The zero and the empty text fill the keychain fields, which this kind does not use.
    return EnrollmentError(Kind::http, 0, {}, statusCode);
}

// The only place that creates Kind::server, and it sets the refusal each time; errorDescription
// relies on that when it dereferences server_.
EnrollmentError EnrollmentError::server(EnrollmentServerError refusal) {
    return EnrollmentError(Kind::server, 0, {}, 0, refusal);
}

QString EnrollmentError::errorDescription() const {
    switch (kind_) {
    case Kind::keychain:
        // The store's message is preferred and the number is the fallback: status -50 without a
        // message reads "Keychain: -50".
        return "Keychain: " + (keychainMessage_.isEmpty() ? QString::number(keychainStatus_) : keychainMessage_);
    case Kind::http: return QString("HTTP %1.").arg(httpStatusCode_);
    case Kind::server: return server_->errorDescription();
    case Kind::invalidResponse: return "The server returned an invalid response.";
    case Kind::notLoggedIn: return "No API token for this device/server. Run login first.";
    case Kind::invalidURL: return "Expected an absolute HTTP(S) server URL without credentials, query, or fragment.";
    }
    Q_UNREACHABLE();
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. A 503 prints as "The enrollment service is unavailable. [503]".
void PrintTo(const EnrollmentServerError &error, std::ostream *out) {
    *out << error.errorDescription().toStdString();
    if (error.statusCode()) *out << " [" << *error.statusCode() << "]";
}

} // namespace pallimer
