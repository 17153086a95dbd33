/*
 * Maps each kind of CryptoError to a string literal, so what() allocates nothing and its pointer
 * outlives the exception.
 */
#include "platform/crypto/crypto_error.h"

namespace platform {

const char *CryptoError::what() const noexcept {
    switch (kind_) {
    case Kind::invalidKey: return "The key is not a valid P-256 private key.";
    case Kind::randomnessFailure: return "The system could not produce random bytes.";
    case Kind::operationFailed: return "A cryptographic operation failed.";
    }
    return "A cryptographic operation failed.";
}

} // namespace platform
