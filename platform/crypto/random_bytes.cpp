/*
 * Fills a new array from OpenSSL's RAND_bytes and throws unless that returns 1, so uninitialised
 * bytes are never handed out.
 */
#include "platform/crypto/random_bytes.h"

#include <openssl/rand.h>

#include "platform/crypto/crypto_error.h"

namespace platform {

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1) {
        throw CryptoError(CryptoError::Kind::randomnessFailure);
    }
    return bytes;
}

} // namespace platform
