/*
 * Checks a device proof that carries its own public key, and names the device by that key.
 * verifyDeviceProof splits the compact form, decodes the three parts, holds the header to an exact
 * shape, rebuilds the key from its coordinates and verifies the signature over the text as
 * received. The claims need only be a JSON object; judging their content, and the header's type,
 * is left to the caller, who gets both back. The base64url helpers accept one spelling per byte
 * string, which the thumbprint relies on.
 */
#include "app/account_client/testing/device_proof_verifier.h"

#include <algorithm>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include "document/json_reader.h"

namespace pallimer::testing {
namespace {

// The size of a P-256 coordinate, and also of r and of s in a raw signature.
constexpr std::size_t kCoordinateBytes = 32;

// Makes an OpenSSL free function part of the unique_ptr's type, so each handle is released on
// every return path without storing a function pointer.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

std::optional<std::string_view> textMember(const document::JSONObject &object, std::string_view key) {
    const document::JSONValue *value = object.find(key);
    const auto *text = value ? value->as<std::string_view>() : nullptr;
    return text ? std::optional(*text) : std::nullopt;
}

PKey publicKey(const std::string &x, const std::string &y) {
    // The byte 4 marks an uncompressed point, followed by x and y: 1 + 32 + 32 = 65 bytes. The
    // coordinates are std::strings, so zero bytes inside them survive the concatenation.
    const std::string point = "\x04" + x + y;
    std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> builder(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return PKey(key);
}

// JWS signatures are raw r||s; OpenSSL verifies the DER form.
bool verifiesES256(EVP_PKEY *key, std::string_view message, const std::string &rawSignature) {
    // This must come before the two reads of 32 bytes below, which trust the length.
    if (rawSignature.size() != 2 * kCoordinateBytes) return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(rawSignature.data());
    std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>> signature(ECDSA_SIG_new());
    // set0 hands both numbers to the signature object, which frees them; they must not be freed
    // separately.
    ECDSA_SIG_set0(signature.get(), BN_bin2bn(bytes, kCoordinateBytes, nullptr),
                   BN_bin2bn(bytes + kCoordinateBytes, kCoordinateBytes, nullptr));
    // Starting from null makes i2d_ECDSA_SIG allocate the buffer itself, which is why derOwner
    // releases it with OPENSSL_free.
    unsigned char *der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature.get(), &der);
    if (derLength <= 0) return false;
    std::unique_ptr<unsigned char, void (*)(unsigned char *)> derOwner(der, [](unsigned char *p) { OPENSSL_free(p); });
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    // OpenSSL reports success as exactly 1. Zero and negative results are both failures, so the
    // value must not be tested as a boolean.
    return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), der, std::size_t(derLength),
                            reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
}

std::string thumbprint(std::string_view x, std::string_view y) {
    // RFC 7638 hashes the required members in lexicographic order without whitespace, so this
    // literal must not be reordered or spaced. x and y are the header's base64url texts, not the
    // decoded bytes.
    const std::string members = R"({"crv":"P-256","kty":"EC","x":")" + std::string(x) + R"(","y":")" +
                                std::string(y) + R"("})";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(members.data()), members.size(), digest);
    return encodeBase64Url(std::string_view(reinterpret_cast<const char *>(digest), sizeof digest));
}

} // namespace

std::string encodeBase64Url(std::string_view bytes) {
    // EVP_EncodeBlock writes full groups of four and a terminating zero, hence the extra byte. For
    // 32 bytes that is 4 * 11 + 1 = 45; it returns 44, and dropping one "=" leaves 43.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                       reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(length));
    while (!out.empty() && out.back() == '=') out.pop_back();
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

std::optional<std::string> decodeBase64Url(std::string_view text) {
    // A last group of one character carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    // Without this the standard alphabet's characters and explicit padding would reach the decoder
    // alongside their URL-safe forms.
    if (text.find_first_of("+/=") != std::string_view::npos) return std::nullopt;
    std::string padded(text);
    std::replace(padded.begin(), padded.end(), '-', '+');
    std::replace(padded.begin(), padded.end(), '_', '/');
    // 43 characters need one "=", 44 and 0 need none; the outer remainder turns 4 into 0.
    const std::size_t padding = (4 - padded.size() % 4) % 4;
    padded.append(padding, '=');
    std::string out(padded.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                       reinterpret_cast<const unsigned char *>(padded.data()), int(padded.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. 43 characters plus one "=" report 33
    // bytes, and removing the one leaves 32.
    out.resize(std::size_t(length) - padding);
    // Only the canonical encoding of these bytes is accepted.
    if (encodeBase64Url(out) != text) return std::nullopt;
    return out;
}

std::optional<VerifiedDeviceProof> verifyDeviceProof(std::string_view proof) {
    const std::size_t firstDot = proof.find('.');
    // With no first dot, npos is carried over, so the next test covers a missing first dot, a
    // missing second dot and a surplus third.
    const std::size_t secondDot = firstDot == std::string_view::npos ? firstDot : proof.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || proof.find('.', secondDot + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto headerText = decodeBase64Url(proof.substr(0, firstDot));
    const auto claimsText = decodeBase64Url(proof.substr(firstDot + 1, secondDot - firstDot - 1));
    const auto signature = decodeBase64Url(proof.substr(secondDot + 1));
    if (!headerText || !claimsText || !signature) return std::nullopt;

    const auto header = document::readJSON(*headerText);
    const auto *headerObject = header ? header->root.as<document::JSONObject>() : nullptr;
    // The exact key test comes first because the lookup of "jwk" below is dereferenced without a
    // null check.
    if (headerObject == nullptr || !headerObject->hasExactlyKeys({"alg", "jwk", "typ"})) return std::nullopt;
    const auto type = textMember(*headerObject, "typ");
    const auto *jwk = headerObject->find("jwk")->as<document::JSONObject>();
    // textMember gives nothing for a non-string, and an empty optional differs from any text, so a
    // wrong type is refused here too.
    if (textMember(*headerObject, "alg") != "ES256" || !type || jwk == nullptr ||
        !jwk->hasExactlyKeys({"crv", "kty", "x", "y"}) || textMember(*jwk, "crv") != "P-256" ||
        textMember(*jwk, "kty") != "EC") {
        return std::nullopt;
    }
    const auto xText = textMember(*jwk, "x");
    const auto yText = textMember(*jwk, "y");
    const auto x = xText ? decodeBase64Url(*xText) : std::nullopt;
    const auto y = yText ? decodeBase64Url(*yText) : std::nullopt;
    // Exact sizes keep the joined point at 65 bytes; a coordinate with its leading zeros stripped
    // is refused.
    if (!x || !y || x->size() != kCoordinateBytes || y->size() != kCoordinateBytes) return std::nullopt;
    const auto claims = document::readJSON(*claimsText);
    if (!claims || claims->root.as<document::JSONObject>() == nullptr) return std::nullopt;

    const PKey key = publicKey(*x, *y);
    // The signed message is the encoded header, the first dot and the encoded claims, exactly as
    // received. Encoding the decoded JSON afresh could change the bytes and break the signature.
    if (!key || !verifiesES256(key.get(), proof.substr(0, secondDot), *signature)) return std::nullopt;
    return VerifiedDeviceProof{std::string(*type), thumbprint(*xText, *yText), *headerText, *claimsText};
}

} // namespace pallimer::testing
