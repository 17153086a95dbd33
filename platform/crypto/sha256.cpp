/*
 * Hashes with an OpenSSL digest context that the constructor starts, update feeds and finish
 * closes; sha256 runs all three for one buffer.
 */
#include "platform/crypto/sha256.h"

#include <openssl/evp.h>

#include "platform/crypto/crypto_error.h"

namespace platform {

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw CryptoError(CryptoError::Kind::operationFailed);
    }
}

Sha256::~Sha256() = default;

// The order of calls matters but the split does not: "ab" then "c" gives the digest of "abc".
void Sha256::update(QByteArrayView bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), size_t(bytes.size())) != 1) {
        throw CryptoError(CryptoError::Kind::operationFailed);
    }
}

// Nothing initialises the context again afterwards, so another message needs a new Sha256.
QByteArray Sha256::finish() {
    QByteArray digest(digestSize, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) != 1 ||
        length != digestSize) {
        throw CryptoError(CryptoError::Kind::operationFailed);
    }
    return digest;
}

QByteArray sha256(QByteArrayView bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

} // namespace platform
