// The one error of every account API call (profile, platform registration, device unbind,
// account deletion and the MCP token calls), each case with its one fixed message. The account
// session tells `unauthorized` apart; the account settings tell `serviceUnavailable` apart.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

#include <QString>

namespace pallimer {

class AccountClientError : public std::exception {
public:
    enum class Kind {
        httpStatus,  // carries the status
        invalidOrigin,
        invalidResponse,
        unauthorized,
        deletionOutcomeUnknown,
        serviceUnavailable,
        deletionUnavailable,
    };

    static AccountClientError httpStatus(std::int64_t status) { return AccountClientError(Kind::httpStatus, status); }
    static AccountClientError invalidOrigin() { return AccountClientError(Kind::invalidOrigin); }
    static AccountClientError invalidResponse() { return AccountClientError(Kind::invalidResponse); }
    static AccountClientError unauthorized() { return AccountClientError(Kind::unauthorized); }
    static AccountClientError deletionOutcomeUnknown() { return AccountClientError(Kind::deletionOutcomeUnknown); }
    static AccountClientError serviceUnavailable() { return AccountClientError(Kind::serviceUnavailable); }
    static AccountClientError deletionUnavailable() { return AccountClientError(Kind::deletionUnavailable); }

    // A status that is not the call's success: 401 unauthorized, 500 to 599 serviceUnavailable
    // when the call reports server errors so, any other httpStatus.
    static AccountClientError forStatus(std::int64_t status, bool serverErrorsAreUnavailable = true);

    Kind kind() const noexcept { return kind_; }
    // The HTTP status, for httpStatus; 0 otherwise.
    std::int64_t status() const noexcept { return status_; }
    QString errorDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

    // Same case and, for httpStatus, the same status.
    friend bool operator==(const AccountClientError &a, const AccountClientError &b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_;
    }

private:
    explicit AccountClientError(Kind kind, std::int64_t status = 0);

    Kind kind_;
    std::int64_t status_;
    std::string what_;
};

// For test failures.
void PrintTo(const AccountClientError &error, std::ostream *out);

} // namespace pallimer
