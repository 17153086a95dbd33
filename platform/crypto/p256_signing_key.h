#pragma once
// A P-256 (secp256r1) ECDSA signing key: stored as its raw 32-byte private scalar, published as its
// uncompressed public point, signing ES256 (SHA-256, then ECDSA) with the raw 64-byte r||s form of
// JSON Web Signatures. Immutable; copies share the key.
#include <memory>

#include <QByteArray>
#include <QByteArrayView>

typedef struct evp_pkey_st EVP_PKEY;

namespace platform {

class P256SigningKey {
public:
    static constexpr int scalarSize = 32;
    static constexpr int publicPointSize = 65;
    static constexpr int signatureSize = 64;

    static P256SigningKey generate();
    // CryptoError::invalidKey for any length but 32 and for a scalar outside [1, n-1].
    static P256SigningKey fromRawScalar(QByteArrayView scalar);

    // The private scalar, big-endian.
    QByteArray rawScalar() const;
    // 0x04, the X coordinate, the Y coordinate, both big-endian.
    QByteArray publicPoint() const { return publicPoint_; }
    // r and s, 32 bytes each, big-endian.
    QByteArray signES256(QByteArrayView message) const;

private:
    P256SigningKey(std::shared_ptr<EVP_PKEY> key, QByteArray publicPoint)
        : key_(std::move(key)), publicPoint_(std::move(publicPoint)) {}

    std::shared_ptr<EVP_PKEY> key_;
    QByteArray publicPoint_;
};

} // namespace platform
