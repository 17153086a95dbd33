// The fake account service's small building blocks: JSON answers, its "detail" refusals, and
// random texts for the values it issues.
#pragma once

#include <cstddef>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/loopback_server.h"

namespace pallimer::testing {

platform::testing::LoopbackResponse json(int status, std::string body);
// {"detail": text}, the service's refusal.
platform::testing::LoopbackResponse detail(int status, std::string_view text);
// That many random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t bytes);
// base64url without padding.
std::string base64Url(std::string_view bytes);
std::string sha256(std::string_view bytes);
// "%XY" decoded ("+" stays "+"); nothing for a stray "%".
std::optional<std::string> percentDecoded(std::string_view text);
// The name-value pairs of a query or form body, in order; nothing when one does not decode.
std::optional<std::vector<std::pair<std::string, std::string>>> formFields(std::string_view text);

} // namespace pallimer::testing
