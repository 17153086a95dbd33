/*
 * Creates, imports, exports and uses P-256 signing keys through OpenSSL 3. Both ways to a key end
 * in fromRawScalar: generate lets OpenSSL make a key pair, extracts its scalar and imports that,
 * so the range check and the computed public point apply to every key. signES256 then signs with
 * the shared key and turns OpenSSL's DER signature into fixed-width r and s. OpenSSL failures go
 * through check, which throws CryptoError, while the owning pointers release what was already
 * allocated.
 */
#include "platform/crypto/p256_signing_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/openssl_ptr.h"

namespace platform {
namespace {

using BigNum = OpenSslPtr<BIGNUM, BN_clear_free>;
using Group = OpenSslPtr<EC_GROUP, EC_GROUP_free>;
using Point = OpenSslPtr<EC_POINT, EC_POINT_free>;
using ParamBuilder = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using KeyContext = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DigestContext = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using Signature = OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free>;

constexpr char curveName[] = "prime256v1";

[[noreturn]] void fail(CryptoError::Kind kind = CryptoError::Kind::operationFailed) { throw CryptoError(kind); }

void check(bool ok) {
    if (!ok) fail();
}

const unsigned char *bytesOf(QByteArrayView view) { return reinterpret_cast<const unsigned char *>(view.data()); }

// Big-endian with leading zeros up to size: a number that needs 31 bytes gets one zero byte in
// front. BN_bn2binpad returns -1 when the number does not fit, which check turns into an
// exception.
QByteArray paddedBytes(const BIGNUM *number, int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    check(BN_bn2binpad(number, reinterpret_cast<unsigned char *>(bytes.data()), size) == size);
    return bytes;
}

// Multiplies the curve's generator by the scalar. The uncompressed encoding is one format byte and
// two 32-byte coordinates, 65 bytes in all.
QByteArray publicPointOf(const EC_GROUP *group, const BIGNUM *scalar) {
    Point point(EC_POINT_new(group));
    check(point && EC_POINT_mul(group, point.get(), scalar, nullptr, nullptr, nullptr) == 1);
    QByteArray encoded(P256SigningKey::publicPointSize, Qt::Uninitialized);
    check(EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED,
                             reinterpret_cast<unsigned char *>(encoded.data()), size_t(encoded.size()),
                             nullptr) == size_t(P256SigningKey::publicPointSize));
    return encoded;
}

} // namespace

P256SigningKey P256SigningKey::generate() {
    OpenSslPtr<EVP_PKEY, EVP_PKEY_free> generated(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveName));
    check(generated != nullptr);
    // Starting from null makes OpenSSL allocate the BIGNUM, which the caller then owns.
    BIGNUM *scalar = nullptr;
    check(EVP_PKEY_get_bn_param(generated.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1);
    BigNum owned(scalar);
    QByteArray raw = paddedBytes(owned.get(), scalarSize);
    P256SigningKey key = fromRawScalar(raw);
    // Freeing a QByteArray does not clear it, so the private scalar is overwritten first.
    OPENSSL_cleanse(raw.data(), size_t(raw.size()));
    return key;
}

P256SigningKey P256SigningKey::fromRawScalar(QByteArrayView scalarBytes) {
    if (scalarBytes.size() != scalarSize) fail(CryptoError::Kind::invalidKey);
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    BigNum scalar(BN_bin2bn(bytesOf(scalarBytes), scalarSize, nullptr));
    check(group && scalar);
    // A private scalar lies between 1 and the group order minus 1; zero would give the point at
    // infinity, which has no 65-byte encoding.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        fail(CryptoError::Kind::invalidKey);
    }
    QByteArray point = publicPointOf(group.get(), scalar.get());

    ParamBuilder builder(OSSL_PARAM_BLD_new());
    check(builder != nullptr);
    // The builder keeps references to what is pushed, so curveName, scalar and point must stay
    // alive and unchanged until OSSL_PARAM_BLD_to_param has run.
    check(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) == 1);
    check(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) == 1);
    check(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                           size_t(point.size())) == 1);
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    check(params && context && EVP_PKEY_fromdata_init(context.get()) == 1);
    EVP_PKEY *key = nullptr;
    check(EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) == 1);
    return P256SigningKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), std::move(point));
}

QByteArray P256SigningKey::rawScalar() const {
    BIGNUM *scalar = nullptr;
    check(EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1);
    BigNum owned(scalar);
    return paddedBytes(owned.get(), scalarSize);
}

QByteArray P256SigningKey::signES256(QByteArrayView message) const {
    DigestContext context(EVP_MD_CTX_new());
    check(context && EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1);
    size_t derSize = 0;
    // Without an output buffer this call only reports the largest possible size; the second call
    // signs and sets derSize to the length really written.
    check(EVP_DigestSign(context.get(), nullptr, &derSize, bytesOf(message), size_t(message.size())) == 1);
    QByteArray der(qsizetype(derSize), Qt::Uninitialized);
    check(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(der.data()), &derSize, bytesOf(message),
                         size_t(message.size())) == 1);
    const unsigned char *cursor = bytesOf(der);
    Signature signature(d2i_ECDSA_SIG(nullptr, &cursor, long(derSize)));
    check(signature != nullptr);
    // DER integers vary in length, as leading zeros are dropped and a sign byte may be added, so
    // each half is padded to 32 bytes for a constant 64.
    return paddedBytes(ECDSA_SIG_get0_r(signature.get()), scalarSize) +
           paddedBytes(ECDSA_SIG_get0_s(signature.get()), scalarSize);
}

} // namespace platform
