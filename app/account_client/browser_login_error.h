// The one error of the browser login (configuration, authorization request, callback and token
// exchange), each case with its one fixed message.
#pragma once

#include <exception>
#include <ostream>

#include <QString>

namespace pallimer {

class BrowserLoginError : public std::exception {
public:
    enum class Kind {
        invalidConfiguration,
        randomnessFailure,
        invalidVerifier,
        invalidCallback,
        callbackMismatch,
        stateMismatch,
        authorizationDenied,
        serviceUnavailable,
        authorizationFailed,
        expired,
        cancelled,
        exchangeAlreadyStarted,
        exchangeFailed,
        invalidTokenResponse,
    };

    explicit BrowserLoginError(Kind kind) : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    QString errorDescription() const;
    const char *what() const noexcept override;

    friend bool operator==(const BrowserLoginError &, const BrowserLoginError &) = default;

private:
    Kind kind_;
};

// For test failures.
void PrintTo(const BrowserLoginError &error, std::ostream *out);

} // namespace pallimer
