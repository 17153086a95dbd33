// The internet date-time form of ISO 8601 (RFC 3339) as the legacy notes file wrote it:
// YYYY-MM-DDTHH:MM:SS followed by Z or a +HH:MM / -HH:MM offset, for example 2024-03-05T14:07:09Z.
// No fractional seconds unless asked for, no missing zone, no other separators; the fields must
// name a real calendar date and time of day (no leap second).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace document {

enum class FractionalSeconds { refused, accepted };

// A moment to the nanosecond anywhere in the years 0000 to 9999 (64-bit nanoseconds since 1970
// end in 2262): the whole seconds, and the nanoseconds since.
struct PreciseTime {
  std::chrono::sys_seconds seconds;
  std::chrono::nanoseconds subsecond{0};  // 0 to 999999999

  static PreciseTime from(std::chrono::system_clock::time_point time);
  auto operator<=>(const PreciseTime&) const = default;
};

std::optional<std::chrono::sys_seconds> parseInternetDateTime(std::string_view text);
// With fractions accepted, a "." and one to nine digits may follow the seconds
// (2024-03-05T14:07:09.125Z); the fraction is kept to the nanosecond.
std::optional<PreciseTime> parseInternetDateTime(std::string_view text, FractionalSeconds fractions);

// The UTC form with a "Z" designator. The year must lie within 0000 to 9999.
std::string formatInternetDateTime(std::chrono::sys_seconds time);

}  // namespace document
