/*
 * Parses the source text of a JSON number straight into a 64-bit integer. It does not pass through
 * double, so 9007199254740993 keeps its last digit.
 */
#include "app/library_backup/json_integer.h"

#include <charconv>

namespace pallimer {
namespace {

template <typename Integer>
std::optional<Integer> wholeText(const document::JSONValue& value) {
  const auto* number = value.as<document::JSONNumber>();
  if (number == nullptr) return std::nullopt;
  const char* end = number->text.data() + number->text.size();
  Integer result{};
  const auto [stop, error] = std::from_chars(number->text.data(), end, result);
  // from_chars() stops at the first character it cannot use: "12.5" yields 12 with stop at the
  // dot, hence the comparison with end.
  if (error != std::errc() || stop != end) return std::nullopt;
  return result;
}

}  // namespace

std::optional<std::int64_t> signedInteger(const document::JSONValue& value) { return wholeText<std::int64_t>(value); }

std::optional<std::uint64_t> unsignedInteger(const document::JSONValue& value) { return wholeText<std::uint64_t>(value); }

}  // namespace pallimer
