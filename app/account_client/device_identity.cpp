/*
 * Loads or creates a profile's signing key and builds signed proofs from it. Both proof methods
 * write their claims as JSON text and hand it to signedProof, which adds a header with the public
 * key and signs the two encoded parts. publicJWK feeds both that header and the device ID, so the
 * two describe the same key. The order in which keys are written is part of the format, and the
 * calls here must keep it ascending.
 */
#include "app/account_client/device_identity.h"

#include "app/account_client/enrollment_error.h"
#include "document/json_writer.h"
#include "document/unicode_text.h"
#include "platform/crypto/base64url.h"
#include "platform/crypto/sha256.h"

namespace pallimer {
namespace {

constexpr qsizetype kMaximumReuseUserIDBytes = 256;

std::string utf8(const QString &text) { return text.toStdString(); }

// The limit counts UTF-8 bytes, not characters: 128 two-byte characters make 256 and pass, 129
// make 258 and fail.
bool isAcceptableReuseUserID(const QString &userID) {
    const std::string bytes = utf8(userID);
    if (bytes.empty() || bytes.size() > std::size_t(kMaximumReuseUserIDBytes)) return false;
    return document::unicode::allScalars(bytes, [](char32_t c) { return !document::unicode::isControlOrFormat(c); });
}

// Writes the first three claims in key order, so a caller may only add keys that sort after "iat",
// as "idp_token" and "nonce" do.
document::JSONWriter& writeChallengeClaims(document::JSONWriter &writer, const EnrollmentChallenge &challenge) {
    return writer.key("aud").string(utf8(challenge.audience))
        .key("exp").integer(challenge.expiresAt)
        .key("iat").integer(challenge.issuedAt);
}

QByteArray base64UrlOf(std::string_view text) {
    return platform::base64Url(QByteArrayView(text.data(), qsizetype(text.size())));
}

} // namespace

DeviceIdentity DeviceIdentity::loadOrCreate(const QString &profile, const KeychainStore &store) {
    const QString account = keychainAccount(profile);
    // A stored value that cannot be read as a key throws here, before a new one is generated, so
    // it is not replaced.
    if (const auto stored = store.read(account)) return DeviceIdentity(platform::P256SigningKey::fromRawScalar(*stored));
    platform::P256SigningKey created = platform::P256SigningKey::generate();
    // The created key is used only if the insert succeeded; otherwise it is dropped, since a key
    // that is not stored would give the device another ID on the next start.
    if (store.insert(created.rawScalar(), account)) return DeviceIdentity(std::move(created));
    // Another task or process stored a key first: that key is the profile's.
    const auto winner = store.read(account);
    // Reached when the item that blocked the insert is gone again by the second read.
    if (!winner) throw EnrollmentError::invalidResponse();
    return DeviceIdentity(platform::P256SigningKey::fromRawScalar(*winner));
}

PublicJWK DeviceIdentity::publicJWK() const {
    // The uncompressed point is 65 bytes: one prefix byte, X at 1 to 32 and Y at 33 to 64. The
    // coordinates keep their full width, leading zeros included.
    const QByteArray point = key_.publicPoint();
    const int coordinate = platform::P256SigningKey::scalarSize;
    return PublicJWK{"EC", "P-256", QString::fromLatin1(platform::base64Url(point.mid(1, coordinate))),
                     QString::fromLatin1(platform::base64Url(point.mid(1 + coordinate, coordinate)))};
}

QString DeviceIdentity::deviceID() const {
    const PublicJWK jwk = publicJWK();
    // The hash covers these exact bytes, so another member order or any added space would change
    // every device's ID. Base64url text needs no JSON escaping, so x and y can be inserted
    // directly.
    const QByteArray members = R"({"crv":"P-256","kty":"EC","x":")" + jwk.x.toLatin1() + R"(","y":")" +
                               jwk.y.toLatin1() + R"("})";
    return QString::fromLatin1(platform::base64Url(platform::sha256(members)));
}

platform::SecretText DeviceIdentity::enrollmentProof(const platform::SecretText &idpToken,
                                                     const EnrollmentChallenge &challenge,
                                                     const std::optional<EnrollmentReuseIntent> &reuse) const {
    if (reuse && !isAcceptableReuseUserID(reuse->expectedUserID)) throw EnrollmentError::invalidResponse();
    document::JSONWriter claims(document::SlashEscaping::escaped);
    claims.beginObject();
    writeChallengeClaims(claims, challenge)
        .key("idp_token").string(std::string_view(idpToken.reveal().data(), std::size_t(idpToken.reveal().size())))
        .key("nonce").string(utf8(challenge.nonce));
    // "reuse" sorts after "nonce", so the optional object comes last and the claims before it are
    // the same in both forms.
    if (reuse) {
        claims.key("reuse").beginObject()
            .key("expected_user_id").string(utf8(reuse->expectedUserID))
            .key("require_existing_binding").boolean(true)
            .endObject();
    }
    claims.endObject();
    // The type differs with the intent, so a verifier can tell the two kinds of enrollment from
    // the header.
    return signedProof(reuse ? "device-enrollment-reuse+jwt" : "device-enrollment+jwt", claims.text());
}

platform::SecretText DeviceIdentity::renewalProof(const EnrollmentChallenge &challenge) const {
    document::JSONWriter claims(document::SlashEscaping::escaped);
    claims.beginObject();
    writeChallengeClaims(claims, challenge).key("nonce").string(utf8(challenge.nonce));
    claims.endObject();
    return signedProof("device-renewal+jwt", claims.text());
}

platform::SecretText DeviceIdentity::signedProof(std::string_view type, std::string_view claims) const {
    const PublicJWK jwk = publicJWK();
    document::JSONWriter header(document::SlashEscaping::escaped);
    header.beginObject()
        .key("alg").string("ES256")
        .key("jwk").beginObject()
            .key("crv").string(utf8(jwk.crv))
            .key("kty").string(utf8(jwk.kty))
            .key("x").string(utf8(jwk.x))
            .key("y").string(utf8(jwk.y))
            .endObject()
        .key("typ").string(type)
        .endObject();
    // The signature covers the encoded text, not the JSON, so the same signingInput must be both
    // signed and sent.
    const QByteArray signingInput = base64UrlOf(header.text()) + '.' + base64UrlOf(claims);
    // The result is a SecretText because base64url hides nothing: an enrollment proof contains the
    // provider's token in readable form. The 64-byte signature adds 86 characters.
    return platform::SecretText(signingInput + '.' + platform::base64Url(key_.signES256(signingInput)));
}

QDebug operator<<(QDebug debug, const DeviceIdentity &identity) {
    // Restores the stream's spacing on return, so nospace() does not affect what the caller prints
    // next.
    QDebugStateSaver saver(debug);
    debug.nospace() << "DeviceIdentity(" << identity.deviceID() << ')';
    return debug;
}

} // namespace pallimer
