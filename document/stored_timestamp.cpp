#include "document/stored_timestamp.h"

#include <string>

#include "document/internet_date_time.h"

namespace document {
namespace {

constexpr std::size_t kSpacedDateTimeLength = 19;  // yyyy-MM-dd HH:mm:ss
constexpr std::size_t kDateTimeSeparator = 10;
constexpr std::size_t kMaxFractionDigits = 9;
constexpr int kKeptFractionDigits = 6;  // microseconds

// The fraction's digits at the start of text, as microseconds, and how many bytes they take.
struct Fraction {
  std::chrono::microseconds value;
  std::size_t length;
};

std::optional<Fraction> leadingFraction(std::string_view text) {
  std::size_t length = 0;
  long long micros = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    if (length < kKeptFractionDigits) micros = micros * 10 + (text[length] - '0');
    ++length;
  }
  if (length == 0 || length > kMaxFractionDigits) return std::nullopt;
  for (std::size_t i = length; i < kKeptFractionDigits; ++i) micros *= 10;
  return Fraction{std::chrono::microseconds(micros), length};
}

// Reads "yyyy-MM-dd HH:mm:ss" followed by zone ("Z" or an offset; empty means UTC) through the
// internet date-time reader, so both share one set of field rules.
std::optional<std::chrono::sys_seconds> spacedDateTime(std::string_view dateTime, std::string_view zone) {
  if (dateTime[kDateTimeSeparator] != ' ') return std::nullopt;
  std::string internet(dateTime);
  internet[kDateTimeSeparator] = 'T';
  internet.append(zone.empty() ? std::string_view("Z") : zone);
  return parseInternetDateTime(internet);
}

std::optional<StoredTime> olderForm(std::string_view text) {
  if (text.size() < kSpacedDateTimeLength) return std::nullopt;
  const std::string_view dateTime = text.substr(0, kSpacedDateTimeLength);
  std::string_view rest = text.substr(kSpacedDateTimeLength);
  if (rest.empty()) {
    const auto seconds = spacedDateTime(dateTime, {});
    if (!seconds) return std::nullopt;
    return StoredTime(*seconds);
  }
  if (rest.front() != '.') return std::nullopt;
  const auto fraction = leadingFraction(rest.substr(1));
  if (!fraction) return std::nullopt;
  const std::string_view zone = rest.substr(1 + fraction->length);
  const auto seconds = spacedDateTime(dateTime, zone);
  if (!seconds) return std::nullopt;
  return StoredTime(*seconds) + fraction->value;
}

}  // namespace

std::optional<StoredTime> parseTimestamp(std::string_view text) {
  if (const auto internet = parseInternetDateTime(text)) return StoredTime(*internet);
  return olderForm(text);
}

}  // namespace document
