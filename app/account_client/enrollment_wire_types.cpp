/*
 * Converts the service's JSON answers into typed values, and sessions back into JSON. Each decode
 * passes the body through decodeBody to a function that reads the fields it needs and returns
 * nothing unless all of them are there, so no half-filled value gets out. APISession can also be
 * read from a value already parsed; writeJSON uses the same keys that sessionFrom reads, and the
 * two must change together.
 */
#include "app/account_client/enrollment_wire_types.h"

#include "app/account_client/json_fields.h"
#include "app/account_client/wire_text.h"

namespace pallimer {
namespace {

// Reads the body and hands its top-level object to decodeObject.
template <typename T, typename Decode>
std::optional<T> decodeBody(QByteArrayView body, Decode decodeObject) {
    return json::decodeObjectBody(std::string_view(body.data(), std::size_t(body.size())), decodeObject);
}

// The times are taken as they stand; whether they make sense together is judged later by
// hasLifetimeWithin.
std::optional<EnrollmentChallenge> challengeFrom(const document::JSONObject &object) {
    const auto nonce = json::text(object, "nonce");
    const auto audience = json::text(object, "audience");
    const auto issuedAt = json::integer(object, "issued_at");
    const auto expiresAt = json::integer(object, "expires_at");
    if (!nonce || !audience || !issuedAt || !expiresAt) return std::nullopt;
    // The fields are filled by position, with two texts and two integers side by side, so a
    // swapped pair would still compile.
    return EnrollmentChallenge{qText(*nonce), qText(*audience), *issuedAt, *expiresAt};
}

std::optional<APISession> sessionFrom(const document::JSONObject &object) {
    const auto accessToken = json::text(object, "access_token");
    const auto expiresIn = json::integer(object, "expires_in");
    const auto userID = json::text(object, "user_id");
    const auto deviceID = json::text(object, "device_id");
    if (!accessToken || !expiresIn || !userID || !deviceID) return std::nullopt;
    return APISession{platform::SecretText(QByteArray(accessToken->data(), qsizetype(accessToken->size()))),
                      *expiresIn, qText(*userID), qText(*deviceID)};
}

std::optional<UserCounter> counterFrom(const document::JSONObject &object) {
    const auto userID = json::text(object, "user_id");
    const auto value = json::integer(object, "value");
    if (!userID || !value) return std::nullopt;
    return UserCounter{qText(*userID), *value};
}

} // namespace

std::optional<EnrollmentChallenge> EnrollmentChallenge::decode(QByteArrayView body) {
    return decodeBody<EnrollmentChallenge>(body, challengeFrom);
}

bool EnrollmentChallenge::hasLifetimeWithin(std::int64_t maximumSeconds) const {
    std::int64_t lifetime = 0;
    // The times come from the service and may be extreme: the largest 64-bit expiry with an issue
    // time of -1 overflows and is refused here, where a plain subtraction would be undefined
    // behaviour.
    if (__builtin_sub_overflow(expiresAt, issuedAt, &lifetime)) return false;
    // An expiry equal to or before the issue time gives 0 or less and is refused.
    return lifetime >= 1 && lifetime <= maximumSeconds;
}

std::optional<APISession> APISession::decode(QByteArrayView body) { return decodeBody<APISession>(body, sessionFrom); }

// For a session that is part of a larger document; a value that is not an object gives nothing.
std::optional<APISession> APISession::fromJSON(const document::JSONValue &value) {
    const auto *object = value.as<document::JSONObject>();
    return object ? sessionFrom(*object) : std::nullopt;
}

void APISession::writeJSON(document::JSONWriter &writer) const {
    // The output contains the access token in plain text, so the text written must be handled as a
    // secret. The local keeps the bytes alive for the view below.
    const QByteArray token = accessToken.reveal();
    writer.beginObject()
        .key("access_token").string(std::string_view(token.data(), std::size_t(token.size())))
        .key("device_id").string(deviceID.toStdString())
        .key("expires_in").integer(expiresIn)
        .key("user_id").string(userID.toStdString())
        .endObject();
}

std::optional<UserCounter> UserCounter::decode(QByteArrayView body) { return decodeBody<UserCounter>(body, counterFrom); }

QDebug operator<<(QDebug debug, const APISession &session) {
    // Restores the stream's spacing when the function ends, so that nospace does not affect what
    // the caller prints next.
    QDebugStateSaver saver(debug);
    // The token is streamed as a SecretText, without reveal, so that type's own operator decides
    // what is shown.
    debug.nospace() << "APISession(accessToken: " << session.accessToken << ", expiresIn: " << session.expiresIn
                    << ", userID: " << session.userID << ", deviceID: " << session.deviceID << ')';
    return debug;
}

} // namespace pallimer
