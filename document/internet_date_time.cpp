/*
 * Turns fixed-layout date-time text into UTC time points and writes them back as text. Parsing
 * checks the length first, then reads the fields by fixed position, then an optional fraction, and
 * hands what is left to the zone step, which must match it to the last character. A step that
 * fails ends the parse with nullopt. The one-argument parser runs the same steps with fractions
 * refused and returns whole seconds.
 */
#include "document/internet_date_time.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace document {
namespace {

constexpr std::size_t kDateTimeLength = 19;  // YYYY-MM-DDTHH:MM:SS
constexpr std::size_t kOffsetLength = 6;     // +HH:MM
constexpr std::size_t kMaximumFractionDigits = 9;  // nanoseconds

// Reads by position without a bounds check, so callers test the text's length before they use it.
class Fields {
 public:
  explicit Fields(std::string_view text) : text_(text) {}

  // The fixed-width decimal field at position, or nothing when a byte is no digit.
  std::optional<int> number(std::size_t position, std::size_t width) const {
    int value = 0;
    for (std::size_t i = position; i < position + width; ++i) {
      if (text_[i] < '0' || text_[i] > '9') return std::nullopt;
      value = value * 10 + (text_[i] - '0');
    }
    return value;
  }
  bool is(std::size_t position, char c) const { return text_[position] == c; }

 private:
  std::string_view text_;
};

std::optional<std::chrono::minutes> zoneOffset(std::string_view zone) {
  if (zone == "Z") return std::chrono::minutes(0);
  if (zone.size() != kOffsetLength || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const Fields fields(zone);
  const auto hours = fields.number(1, 2);
  const auto minutes = fields.number(4, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  const std::chrono::minutes offset(*hours * 60 + *minutes);
  // "-05:30" reads as 5 * 60 + 30 = 330 and returns -330 minutes.
  return zone[0] == '-' ? -offset : offset;
}


// The fraction's digits after the "." at the start of text, as nanoseconds, and the length read;
// nothing when text starts with no "." or holds no digit after it, or too many.
std::optional<std::pair<std::chrono::nanoseconds, std::size_t>> fraction(std::string_view text) {
  // Text without a "." is no failure here: it gives zero nanoseconds and a length of 0, so the
  // caller removes nothing before the zone.
  if (text.empty() || text.front() != '.') return std::pair(std::chrono::nanoseconds(0), std::size_t(0));
  std::size_t digits = 0;
  std::int64_t value = 0;
  while (1 + digits < text.size() && text[1 + digits] >= '0' && text[1 + digits] <= '9') {
    // A tenth digit refuses the text instead of being dropped, which also keeps value at 999999999
    // or less.
    if (++digits > kMaximumFractionDigits) return std::nullopt;
    value = value * 10 + (text[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  // ".125" gives 125 from three digits, so six more factors of ten make 125000000 nanoseconds.
  for (std::size_t scale = digits; scale < kMaximumFractionDigits; ++scale) value *= 10;
  return std::pair(std::chrono::nanoseconds(value), 1 + digits);
}

}  // namespace

PreciseTime PreciseTime::from(std::chrono::system_clock::time_point time) {
  // floor rounds towards the past, so subsecond is never negative: a quarter second before 1970
  // becomes second -1 and 750000000 nanoseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return {seconds, std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds)};
}

std::optional<PreciseTime> parseInternetDateTime(std::string_view text, FractionalSeconds fractions) {
  using namespace std::chrono;
  // At least one zone character must follow the 19, and this makes the fixed positions below valid
  // to index.
  if (text.size() < kDateTimeLength + 1) return std::nullopt;
  const Fields fields(text);
  if (!fields.is(4, '-') || !fields.is(7, '-') || !fields.is(10, 'T') || !fields.is(13, ':') || !fields.is(16, ':')) {
    return std::nullopt;
  }
  const auto y = fields.number(0, 4), mo = fields.number(5, 2), d = fields.number(8, 2);
  const auto h = fields.number(11, 2), mi = fields.number(14, 2), s = fields.number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // ok() rejects days the month lacks, such as 2023-02-29.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  std::string_view rest = text.substr(kDateTimeLength);
  nanoseconds subsecond(0);
  if (fractions == FractionalSeconds::accepted) {
    const auto read = fraction(rest);
    if (!read) return std::nullopt;
    subsecond = read->first;
    rest.remove_prefix(read->second);
  }
  const std::optional<minutes> offset = zoneOffset(rest);
  if (!offset) return std::nullopt;
  // The offset is subtracted to reach UTC: 14:07:09+02:00 becomes 12:07:09.
  return PreciseTime{sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) - *offset, subsecond};
}

std::optional<std::chrono::sys_seconds> parseInternetDateTime(std::string_view text) {
  const auto time = parseInternetDateTime(text, FractionalSeconds::refused);
  if (!time) return std::nullopt;
  return time->seconds;
}

std::string formatInternetDateTime(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  // Nineteen characters, the Z and the closing null, which a four-digit year fills exactly.
  char text[kDateTimeLength + 2];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace document
