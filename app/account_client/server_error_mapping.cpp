/*
 * Turns a refusal's body and status into one EnrollmentServerError in two steps.
 * readServerErrorDetail reduces the body to a message, a coded detail or nothing, and
 * mapServerError weighs that against the status. A 409 is settled by conflict alone and a 401 is
 * special for one code; other cases pass on to the general mapping with whatever message text
 * there is.
 */
#include "app/account_client/server_error_mapping.h"

#include "document/json_reader.h"

namespace pallimer {
namespace {

using Server = EnrollmentServerError::Kind;

// An optional string member: absent and null are none; any other type fails the whole body.
bool readOptionalText(const document::JSONObject &object, std::string_view key, std::optional<std::string> &out) {
    const document::JSONValue *value = object.find(key);
    // Success here leaves out as it was, so the caller must pass an empty optional for absence to
    // read as none.
    if (value == nullptr || value->as<document::JSONNull>() != nullptr) return true;
    const auto *text = value->as<std::string_view>();
    if (text == nullptr) return false;
    out = std::string(*text);
    return true;
}

EnrollmentServerError conflict(const std::optional<ServerErrorDetail> &detail) {
    if (detail) {
        // A coded detail is judged by its code alone. With an unknown or absent code its message
        // is not consulted, even if it equals one of the fixed texts below, and the result is the
        // plain 409.
        if (const auto *coded = std::get_if<CodedServerErrorDetail>(&*detail)) {
            if (coded->code == "device_bound_to_other_user") return EnrollmentServerError(Server::deviceBoundToOtherUser);
            if (coded->code == "device_reuse_rejected") return EnrollmentServerError(Server::deviceReuseRejected);
            if (coded->code == "account_deletion_in_progress") return EnrollmentServerError(Server::deletionInProgress);
        } else {
            // The texts below are compared with the normalized detail, so they must stay written
            // in the form normalizedServerDetail produces.
            const std::string text = normalizedServerDetail(std::get<std::string>(*detail));
            if (text == "device already enrolled to another user; choose a different device profile") {
                return EnrollmentServerError(Server::deviceBoundToOtherUser);
            }
            if (text == "account deletion is still in progress; retry enrollment later") {
                return EnrollmentServerError(Server::deletionInProgress);
            }
        }
    }
    return EnrollmentServerError::httpStatus(409);
}

// No detail and a coded detail without a message both give empty text; the code itself is not
// passed on.
std::string detailText(const std::optional<ServerErrorDetail> &detail) {
    if (!detail) return {};
    if (const auto *message = std::get_if<std::string>(&*detail)) return *message;
    return std::get<CodedServerErrorDetail>(*detail).message.value_or(std::string());
}

} // namespace

std::optional<ServerErrorDetail> readServerErrorDetail(QByteArrayView body) {
    const auto document = document::readJSON(std::string_view(body.data(), std::size_t(body.size())));
    if (!document) return std::nullopt;
    const auto *payload = document->root.as<document::JSONObject>();
    if (payload == nullptr) return std::nullopt;
    const document::JSONValue *detail = payload->find("detail");
    if (detail == nullptr) return std::nullopt;
    if (const auto *message = detail->as<std::string_view>()) return std::string(*message);
    const auto *object = detail->as<document::JSONObject>();
    if (object == nullptr) return std::nullopt;
    CodedServerErrorDetail coded;
    // One member of the wrong type discards the other as well: a good code beside a numeric
    // message counts as no detail.
    if (!readOptionalText(*object, "code", coded.code) || !readOptionalText(*object, "message", coded.message)) {
        return std::nullopt;
    }
    return coded;
}

EnrollmentServerError mapServerError(std::int64_t statusCode, const std::optional<ServerErrorDetail> &detail) {
    if (statusCode == 409) return conflict(detail);
    // A 401 with a message detail or any other code falls through to the general mapping.
    if (statusCode == 401 && detail) {
        const auto *coded = std::get_if<CodedServerErrorDetail>(&*detail);
        if (coded && coded->code == "apple_authorization_rejected") {
            return EnrollmentServerError(Server::appleAuthorizationRejected);
        }
    }
    return EnrollmentServerError::map(statusCode, detailText(detail));
}

} // namespace pallimer
