// The one reader of the timestamp texts a notes library stores. The note database writes the
// internet date-time form (internet_date_time.h); older libraries hold three other forms, and
// whatever reads a library (the note database, the library validator) must accept all four alike,
// so that a library the application can read is never called damaged:
//   1. internet date-time:          2024-05-06T07:08:09Z, 2024-05-06T09:08:09+02:00 (no fraction)
//   2. date, space, fractional time and zone:  2024-05-06 07:08:09.123456+02:00, ...456Z
//   3. date, space, fractional time, no zone:  2024-05-06 07:08:09.123 (read as UTC)
//   4. date, space, time, no zone:             2024-05-06 07:08:09     (read as UTC)
// A fraction has one to nine digits; digits past the sixth are dropped. The date and time fields
// follow the internet form's rules (a real calendar date, no leap second), and a zone is "Z" or
// +HH:MM / -HH:MM.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace document {

using StoredTime = std::chrono::sys_time<std::chrono::microseconds>;

std::optional<StoredTime> parseTimestamp(std::string_view text);

}  // namespace document
