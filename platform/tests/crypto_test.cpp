/*
 * Tests the hashing, base64url, random byte and P-256 signing helpers against published values,
 * round trips and input they must refuse. Signatures are checked by a second route:
 * opensslVerifies rebuilds the public key from its point and lets OpenSSL judge, so signing is not
 * tested merely against itself. failureOf turns an expected CryptoError into its kind for
 * comparison.
 */
#include <memory>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "platform/crypto/base64url.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/p256_signing_key.h"
#include "platform/crypto/random_bytes.h"
#include "platform/crypto/sha256.h"

using platform::CryptoError;
using platform::P256SigningKey;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// OpenSSL's own ECDSA verifier, fed the public point and the raw r||s signature.
bool opensslVerifies(const QByteArray &publicPoint, const QByteArray &message, const QByteArray &signature) {
    // The key is described by its curve name and its encoded point, from which OpenSSL builds a
    // key with no private part.
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicPoint.constData(),
                                     size_t(publicPoint.size()));
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                  OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY *rawKey = nullptr;
    if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &rawKey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        // Records a failure besides returning false; otherwise a test that expects a rejected
        // signature would pass on a bad key.
        ADD_FAILURE() << "public point not accepted by OpenSSL";
        return false;
    }
    // Takes over the key that EVP_PKEY_fromdata allocated, so each later return frees it.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, EVP_PKEY_free);

    // OpenSSL expects the signature in DER form, so the raw one is split into r, its first 32
    // bytes, and s, its last 32. The caller must pass 64 bytes, as no length is checked here.
    ECDSA_SIG *parsed = ECDSA_SIG_new();
    const auto *bytes = reinterpret_cast<const unsigned char *>(signature.constData());
    // set0 hands both numbers over to the signature object, so freeing that object frees them too.
    ECDSA_SIG_set0(parsed, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
    unsigned char *der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the output itself, which is why it is
    // released with OPENSSL_free.
    const int derSize = i2d_ECDSA_SIG(parsed, &der);
    ECDSA_SIG_free(parsed);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verifier(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestVerifyInit(verifier.get(), nullptr, EVP_sha256(), nullptr, key.get());
    const int verdict = EVP_DigestVerify(verifier.get(), der, size_t(derSize),
                                         reinterpret_cast<const unsigned char *>(message.constData()),
                                         size_t(message.size()));
    OPENSSL_free(der);
    // Zero means a signature that does not match and a negative value an error, so just 1 counts
    // as verified.
    return verdict == 1;
}

CryptoError::Kind failureOf(auto call) {
    try {
        call();
    } catch (const CryptoError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no CryptoError";
    // The failure is already recorded; this value merely satisfies the return type.
    return CryptoError::Kind::operationFailed;
}

TEST(Sha256Test, MatchesTheStandardVectorsInOneCallAndInPieces) {
    EXPECT_EQ(platform::sha256("").toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(platform::sha256("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    platform::Sha256 pieces;
    pieces.update("a");
    // An empty piece in the middle must leave the digest unchanged.
    pieces.update("");
    pieces.update("bc");
    EXPECT_EQ(pieces.finish(), platform::sha256("abc"));
}

TEST(Base64UrlTest, EncodesWithTheUrlAlphabetAndNoPadding) {
    // The 16 bits split into 111110, 111111 and 1111 filled up with 00, that is 62, 63 and 60,
    // written as "-", "_" and "8".
    EXPECT_EQ(platform::base64Url(hex("fbff")), "-_8");
    // 32 bytes are 256 bits, which need 43 characters of 6 bits; the 64 bytes below are 512 bits
    // and need 86.
    EXPECT_EQ(platform::base64Url(QByteArray(32, '\xff')).size(), 43);
    EXPECT_EQ(platform::base64Url(QByteArray(64, '\0')).size(), 86);
    const QByteArray bytes = platform::randomBytes(100);
    EXPECT_EQ(platform::decodeBase64Url(platform::base64Url(bytes)), bytes);
}

TEST(Base64UrlTest, DecodingRefusesOtherAlphabetsPaddingAndImpossibleLengths) {
    // Padding, the standard alphabet, a foreign character, and two lengths with one character left
    // over, whose 6 bits cannot fill a byte.
    for (const char *text : {"-_8=", "+/8", "ab$d", "abcde", "a"}) {
        EXPECT_EQ(platform::decodeBase64Url(text), std::nullopt) << text;
    }
    // Empty text is valid and gives empty bytes, which is a different answer from nullopt.
    EXPECT_EQ(platform::decodeBase64Url(""), QByteArray());
}

TEST(RandomBytesTest, GivesTheAskedCountOfFreshBytes) {
    const QByteArray first = platform::randomBytes(32), second = platform::randomBytes(32);
    EXPECT_EQ(first.size(), 32);
    EXPECT_NE(first, second);
}

TEST(P256SigningKeyTest, AKnownScalarGivesItsKnownPublicPoint) {
    // RFC 6979, appendix A.2.5.
    const auto key = P256SigningKey::fromRawScalar(hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"));
    // The leading 04 marks an uncompressed point; the x and y coordinates follow with 32 bytes
    // each.
    EXPECT_EQ(key.publicPoint().toHex().toUpper(),
              "04"
              "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
              "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
}

TEST(P256SigningKeyTest, ExportedScalarImportsToTheSameKey) {
    const auto key = P256SigningKey::generate();
    const QByteArray scalar = key.rawScalar();
    ASSERT_EQ(scalar.size(), P256SigningKey::scalarSize);
    const auto again = P256SigningKey::fromRawScalar(scalar);
    EXPECT_EQ(again.publicPoint(), key.publicPoint());
    EXPECT_EQ(again.rawScalar(), scalar);
    EXPECT_EQ(key.publicPoint().size(), P256SigningKey::publicPointSize);
    EXPECT_EQ(key.publicPoint()[0], '\x04');
    EXPECT_NE(P256SigningKey::generate().rawScalar(), scalar);
}

TEST(P256SigningKeyTest, Es256SignaturesAre64BytesAndOpenSslVerifiesThem) {
    const auto key = P256SigningKey::generate();
    const auto other = P256SigningKey::generate();
    const QByteArray message = "eyJhbGciOiJFUzI1NiJ9.eyJub25jZSI6IjEyMyJ9";
    for (int round = 0; round < 20; ++round) {  // r or s with leading zero bytes must keep 32 bytes each
        const QByteArray signature = key.signES256(message);
        ASSERT_EQ(signature.size(), P256SigningKey::signatureSize);
        EXPECT_TRUE(opensslVerifies(key.publicPoint(), message, signature));
        // A changed message and a different key must both fail, which shows that the verifier does
        // not accept just anything.
        EXPECT_FALSE(opensslVerifies(key.publicPoint(), message + "x", signature));
        EXPECT_FALSE(opensslVerifies(other.publicPoint(), message, signature));
    }
}

TEST(P256SigningKeyTest, RefusesScalarsThatAreNoPrivateKey) {
    // The order n of the P-256 group; a private scalar must lie between 1 and n - 1.
    const QByteArray order = hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    // Two wrong lengths, no bytes, zero, n itself and a number above n.
    const QByteArray refused[] = {
        QByteArray(31, '\x01'), QByteArray(33, '\x01'), QByteArray(), QByteArray(32, '\0'), order,
        QByteArray(32, '\xff'),
    };
    for (const QByteArray &scalar : refused) {
        EXPECT_EQ(failureOf([&] { P256SigningKey::fromRawScalar(scalar); }), CryptoError::Kind::invalidKey)
            << scalar.toHex().toStdString();
    }
    QByteArray largest = order;
    // The last byte goes from 0x51 to 0x50 without a borrow, giving n - 1, the largest scalar that
    // must be accepted.
    largest[31] = char(largest[31] - 1);
    EXPECT_NO_THROW(P256SigningKey::fromRawScalar(largest));
}

} // namespace
