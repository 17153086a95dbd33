// The errors of the device identity and the enrollment client, each case with its one fixed
// message. EnrollmentServerError names the service's refusal and travels inside
// EnrollmentError::server; EnrollmentServerError::map decides a refusal from a status and the
// service's detail text.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <ostream>
#include <QString>

namespace platform {
class KeychainError;
}

namespace pallimer {

class EnrollmentServerError {
public:
    enum class Kind {
        unavailable,  // carries the status code
        httpStatus,   // carries the status code
        challengeExpiredOrUsed,
        invalidProof,
        appleAuthorizationRejected,
        deviceUnknown,
        accountDeleting,
        deviceBoundToOtherUser,
        deviceReuseRejected,
        deletionInProgress,
        unauthorized,
    };

    // For the cases without a payload.
    explicit EnrollmentServerError(Kind kind);
    static EnrollmentServerError unavailable(std::int64_t statusCode);
    static EnrollmentServerError httpStatus(std::int64_t statusCode);

    // The refusal that a status code and the service's detail text (possibly empty) name.
    static EnrollmentServerError map(std::int64_t statusCode, std::string_view detail);

    Kind kind() const noexcept { return kind_; }
    // Present for unavailable and httpStatus only.
    std::optional<std::int64_t> statusCode() const noexcept { return statusCode_; }
    QString errorDescription() const;

    // Same case and, where there is one, the same status code.
    friend bool operator==(const EnrollmentServerError &, const EnrollmentServerError &) = default;

private:
    EnrollmentServerError(Kind kind, std::optional<std::int64_t> statusCode) : kind_(kind), statusCode_(statusCode) {}

    Kind kind_;
    std::optional<std::int64_t> statusCode_;
};

class EnrollmentError : public std::exception {
public:
    enum class Kind { keychain, http, server, invalidResponse, notLoggedIn, invalidURL };

    static EnrollmentError keychain(const platform::KeychainError &failure);
    static EnrollmentError keychain(std::int32_t status, QString storeMessage);
    static EnrollmentError http(std::int64_t statusCode, QString text);
    static EnrollmentError server(EnrollmentServerError refusal);
    static EnrollmentError invalidResponse() { return EnrollmentError(Kind::invalidResponse); }
    static EnrollmentError notLoggedIn() { return EnrollmentError(Kind::notLoggedIn); }
    static EnrollmentError invalidURL() { return EnrollmentError(Kind::invalidURL); }

    Kind kind() const noexcept { return kind_; }
    // The keychain's status, for keychain.
    std::int32_t keychainStatus() const noexcept { return keychainStatus_; }
    // The status code, for http.
    std::int64_t httpStatusCode() const noexcept { return httpStatusCode_; }
    // The refusal, for server; nothing otherwise.
    const std::optional<EnrollmentServerError> &serverError() const noexcept { return server_; }

    QString errorDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    explicit EnrollmentError(Kind kind, std::int32_t keychainStatus = 0, QString keychainMessage = {},
                             std::int64_t httpStatusCode = 0, std::optional<EnrollmentServerError> server = {});

    Kind kind_;
    std::int32_t keychainStatus_ = 0;
    QString keychainMessage_;
    std::int64_t httpStatusCode_ = 0;
    std::optional<EnrollmentServerError> server_;
    std::string what_;
};

// A detail as the refusal rules compare it: white space trimmed from both ends, lower-cased.
std::string normalizedServerDetail(std::string_view detail);

// For test failures.
void PrintTo(const EnrollmentServerError &error, std::ostream *out);

} // namespace pallimer
