// The fake account service's small building blocks: JSON answers, its "detail" refusals, and
// random texts for the values it issues.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/testing/loopback_server.h"

namespace pallimer::testing {

platform::testing::LoopbackResponse json(int status, std::string body);
// {"detail": text}, the service's refusal.
platform::testing::LoopbackResponse detail(int status, std::string_view text);
// That many random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t bytes);

} // namespace pallimer::testing
