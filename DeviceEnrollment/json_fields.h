// Members of JSON objects as the service's wire types read them: a member of the wrong JSON type
// reads as absent. Integers are plain JSON integers within the signed 64-bit range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "document/json_value.h"

namespace pallimer::json {

std::optional<std::string_view> text(const document::JSONObject &object, std::string_view key);
std::optional<std::int64_t> integer(const document::JSONObject &object, std::string_view key);

} // namespace pallimer::json
