// The device's P-256 signing identity. The key lives only in its keychain item ("identity:" and
// the profile name, holding the raw 32-byte private scalar); the identity publishes the public key
// as a JWK, names the device by the key's RFC 7638 thumbprint, and signs the proofs the enrollment
// service checks.
//
// A proof is a compact JWS (ES256): base64url(header) "." base64url(claims) "." base64url(r||s).
// Header and claims are compact JSON with keys in ascending order at every depth and "/" written
// "\/":
//   header          {"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":…,"y":…},"typ":<type>}
//   enrollment      {"aud","exp","iat","idp_token","nonce"}           typ "device-enrollment+jwt"
//     with reuse    … and "reuse":{"expected_user_id","require_existing_binding":true}
//                                                                      typ "device-enrollment-reuse+jwt"
//   renewal         {"aud","exp","iat","nonce"}                       typ "device-renewal+jwt"
// "iat" and "exp" are the challenge's own times, never the device clock's.
#pragma once

#include <optional>

#include <QDebug>
#include <QString>

#include "app/account_client/enrollment_wire_types.h"
#include "app/account_client/keychain_store.h"
#include "platform/crypto/p256_signing_key.h"
#include "platform/http/secret_text.h"

namespace pallimer {

// A request that the enrollment reuse the device's existing binding to this user's account.
struct EnrollmentReuseIntent {
    QString expectedUserID;
    friend bool operator==(const EnrollmentReuseIntent &, const EnrollmentReuseIntent &) = default;
};

struct PublicJWK {
    QString kty = "EC";
    QString crv = "P-256";
    QString x;  // base64url of the 32-byte X coordinate
    QString y;
    friend bool operator==(const PublicJWK &, const PublicJWK &) = default;
};

class DeviceIdentity {
public:
    explicit DeviceIdentity(platform::P256SigningKey key) : key_(std::move(key)) {}

    // The profile's identity, created and stored on first use. Concurrent first uses, in this
    // process or another, all end with the key that was stored first. Stored bytes that are no
    // P-256 scalar fail with platform::CryptoError and stay stored.
    static DeviceIdentity loadOrCreate(const QString &profile, const KeychainStore &store);
    static QString keychainAccount(const QString &profile) { return "identity:" + profile; }

    PublicJWK publicJWK() const;
    // 43 characters: base64url of the SHA-256 of {"crv":"P-256","kty":"EC","x":…,"y":…}.
    QString deviceID() const;

    // EnrollmentError::invalidResponse, before signing, for a reuse intent whose user ID is empty,
    // longer than 256 UTF-8 bytes, or holds a control or format character.
    platform::SecretText enrollmentProof(const platform::SecretText &idpToken, const EnrollmentChallenge &challenge,
                                         const std::optional<EnrollmentReuseIntent> &reuse) const;
    platform::SecretText renewalProof(const EnrollmentChallenge &challenge) const;

private:
    platform::SecretText signedProof(std::string_view type, std::string_view claims) const;

    platform::P256SigningKey key_;
};

// Shows the device ID, never the key.
QDebug operator<<(QDebug debug, const DeviceIdentity &identity);

} // namespace pallimer
