// The enrollment service's JSON values. Decoding needs every listed key with its JSON type and
// ignores keys it does not know; every decoding failure is nothing, which the client reports as an
// invalid response.
//
//   EnrollmentChallenge  {"nonce": text, "audience": text, "issued_at": int64, "expires_at": int64}
//   APISession           {"access_token": text, "expires_in": int64, "user_id": text, "device_id": text}
//   UserCounter          {"user_id": text, "value": int64}
//
// The times are seconds since 1970 as the service sent them; the client compares them only with
// each other. Other subsystems keep an APISession under the same snake_case keys.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArrayView>
#include <QDebug>
#include <QString>

#include "document/json_value.h"
#include "document/json_writer.h"
#include "platform/http/secret_text.h"

namespace pallimer {

struct EnrollmentChallenge {
    QString nonce;
    QString audience;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;

    static std::optional<EnrollmentChallenge> decode(QByteArrayView body);
    // expiresAt minus issuedAt lies in 1 to maximumSeconds, the subtraction not overflowing.
    bool hasLifetimeWithin(std::int64_t maximumSeconds) const;
    friend bool operator==(const EnrollmentChallenge &, const EnrollmentChallenge &) = default;
};

struct APISession {
    platform::SecretText accessToken;
    std::int64_t expiresIn = 0;
    QString userID;
    QString deviceID;

    static std::optional<APISession> decode(QByteArrayView body);
    static std::optional<APISession> fromJSON(const document::JSONValue &value);
    // The object with the four keys, sorted.
    void writeJSON(document::JSONWriter &writer) const;
    friend bool operator==(const APISession &, const APISession &) = default;
};

struct UserCounter {
    QString userID;
    std::int64_t value = 0;

    static std::optional<UserCounter> decode(QByteArrayView body);
    friend bool operator==(const UserCounter &, const UserCounter &) = default;
};

// A verified enrollment challenge and the nonce an Apple sign-in request carries: the SHA-256 of
// the challenge's nonce in lower-case hexadecimal.
struct AppleEnrollmentPreparation {
    EnrollmentChallenge challenge;
    QString requestNonce;
};

// The access token prints as "(redacted)".
QDebug operator<<(QDebug debug, const APISession &session);

} // namespace pallimer
