// Members of JSON objects as the service's wire types read them: a member of the wrong JSON type
// reads as absent. Integers are plain JSON integers within the signed 64-bit range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "document/json_reader.h"
#include "document/json_value.h"

namespace pallimer::json {

std::optional<std::string_view> text(const document::JSONObject &object, std::string_view key);
std::optional<std::int64_t> integer(const document::JSONObject &object, std::string_view key);

// Reads a body whose top level must be an object and hands that object to decode, which returns
// an optional; nothing when the body is no JSON object.
template <typename Decode>
auto decodeObjectBody(std::string_view body, Decode decode) -> decltype(decode(std::declval<const document::JSONObject &>())) {
    const auto document = document::readJSON(body);
    const auto *object = document ? document->root.template as<document::JSONObject>() : nullptr;
    if (object == nullptr) return std::nullopt;
    return decode(*object);
}

} // namespace pallimer::json
