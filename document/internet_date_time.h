// The internet date-time form of ISO 8601 (RFC 3339) as the legacy notes file wrote it:
// YYYY-MM-DDTHH:MM:SS followed by Z or a +HH:MM / -HH:MM offset, for example 2024-03-05T14:07:09Z.
// No fractional seconds, no missing zone, no other separators; the fields must name a real
// calendar date and time of day (no leap second).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace document {

std::optional<std::chrono::sys_seconds> parseInternetDateTime(std::string_view text);

// The UTC form with a "Z" designator. The year must lie within 0000 to 9999.
std::string formatInternetDateTime(std::chrono::sys_seconds time);

}  // namespace document
