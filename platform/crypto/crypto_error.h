#pragma once
// Failures of the cryptography layer, each with its fixed message.
#include <exception>

namespace platform {

class CryptoError : public std::exception {
public:
    enum class Kind {
        invalidKey,         // bytes that are not a P-256 private scalar
        randomnessFailure,  // the system's random generator failed
        operationFailed,    // OpenSSL refused an operation on valid input
    };

    explicit CryptoError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char *what() const noexcept override;

private:
    Kind kind_;
};

} // namespace platform
