/*
 * Parses textual UUIDs into 16 bytes. The two public functions only decide which spelling they
 * have and strip any wrapping; parse_digits then checks length, hyphens and digits. A failure at
 * any point gives an empty result and never a partly filled value.
 */
#include "document/markdown_export/export_uuid.h"

#include "document/markdown_export/ascii.h"

namespace semantic_export {

namespace {

constexpr std::size_t kHyphenatedLength = 36;
constexpr std::size_t kPlainLength = 32;
constexpr std::string_view kUrnPrefix = "urn:uuid:";

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// 32 hexadecimal digits, with hyphens at the standard positions when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  if (text.size() != (hyphenated ? kHyphenatedLength : kPlainLength)) return std::nullopt;
  Uuid uuid{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int digit = ascii::hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    // The first digit of a pair fills the high half of the byte and the second is added below it:
    // "a7" gives 0xA0, then 0xA7. This relies on the array starting zeroed.
    uuid[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 == 0 ? digit << 4 : digit);
    ++nibble;
  }
  return uuid;
}

}  // namespace

std::optional<Uuid> parse_hyphenated_uuid(std::string_view text) { return parse_digits(text, true); }

std::optional<Uuid> parse_uuid_any_form(std::string_view text) {
  if (text.size() == kHyphenatedLength + 2 && text.front() == '{' && text.back() == '}')
    return parse_hyphenated_uuid(text.substr(1, kHyphenatedLength));
  // The prefix is matched exactly, in lower case only.
  if (text.starts_with(kUrnPrefix))
    return parse_hyphenated_uuid(text.substr(kUrnPrefix.size()));
  if (text.size() == kPlainLength) return parse_digits(text, false);
  return parse_hyphenated_uuid(text);
}

}  // namespace semantic_export
