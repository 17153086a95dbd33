/*
 * Converts between UTF-8 bytes and UTF-16 units, and finds lengths and offsets in units inside
 * UTF-8 text. The functions share no state. A scalar of 0x10000 or more counts as two units
 * throughout; lengthOfUtf8 gets its total from bit patterns alone, while the others work scalar by
 * scalar.
 */
#include "utf16_text.h"

#include <bit>
#include <cstring>

#include "document/utf8.h"

namespace blockediting::utf16 {

namespace {
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char16_t kLeadingSurrogate = 0xD800;
constexpr char16_t kTrailingSurrogate = 0xDC00;
constexpr char32_t kTenBits = 0x3FF;

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isLeading(char16_t unit) { return (unit & 0xFC00) == kLeadingSurrogate; }
bool isTrailing(char16_t unit) { return (unit & 0xFC00) == kTrailingSurrogate; }
}  // namespace

std::u16string fromUtf8(std::string_view text) {
  std::u16string out;
  // Enough for valid input: one to three bytes give one unit and four give two, so units never
  // outnumber bytes.
  out.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    char32_t scalar = document::utf8::next(text, position);
    if (scalar < kFirstSupplementary) {
      out.push_back(static_cast<char16_t>(scalar));
    } else {
      // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, make 0xD83D and the lower ten,
      // 0x200, make 0xDE00.
      scalar -= kFirstSupplementary;
      out.push_back(static_cast<char16_t>(kLeadingSurrogate | (scalar >> 10)));
      out.push_back(static_cast<char16_t>(kTrailingSurrogate | (scalar & kTenBits)));
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t scalar = text[i];
    if (isLeading(text[i]) && i + 1 < text.size() && isTrailing(text[i + 1])) {
      scalar = kFirstSupplementary + ((scalar & kTenBits) << 10) + (text[i + 1] & kTenBits);
      ++i;
    } else if (isLeading(text[i]) || isTrailing(text[i])) {
      scalar = kReplacementCharacter;
    }
    document::utf8::append(out, scalar);
  }
  return out;
}

// Every scalar has one lead byte and takes one unit; a four-byte scalar (lead 0xF0 and above) takes
// a second one. Eight bytes at a time: this runs over every line of a note on each keystroke.
std::int64_t lengthOfUtf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::int64_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // Bit 7 of each byte, set where the byte matches: 10xxxxxx, and 1111xxxx.
    const std::uint64_t continuation = word & ~(word << 1) & kHighBits;
    const std::uint64_t fourByteLead = word & (word << 1) & (word << 2) & (word << 3) & kHighBits;
    units += 8 - std::popcount(continuation) + std::popcount(fourByteLead);
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    units += static_cast<std::int64_t>((byte & 0xC0) != 0x80) + static_cast<std::int64_t>(byte >= 0xF0);
  }
  return units;
}

std::optional<std::size_t> utf8OffsetOf(std::string_view text, std::int64_t units) {
  std::size_t position = 0;
  while (units > 0 && position < text.size()) {
    units -= document::utf8::next(text, position) < kFirstSupplementary ? 1 : 2;
  }
  // Below zero, the offset fell inside a pair: asking for 1 in U+1F600 leaves -1. Above zero, the
  // text ran out first.
  if (units != 0) return std::nullopt;
  return position;
}

}  // namespace blockediting::utf16
