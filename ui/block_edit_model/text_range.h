#pragma once

#include <cstdint>
#include <string_view>

namespace blockediting {

// A range of UTF-16 code units in a document's plain text: the unit the text view counts in.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;

  std::int64_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;

  static TextRange caret(std::int64_t offset) { return {offset, 0}; }
};

// True when the range lies inside a text of `length` units and `isBoundary` holds at both ends.
template <typename IsBoundary>
bool isValidRange(TextRange range, std::int64_t length, IsBoundary isBoundary) {
  if (range.location < 0 || range.length < 0) return false;
  if (range.location > length || range.length > length - range.location) return false;
  return isBoundary(range.location) && isBoundary(range.end());
}

// True when the range lies inside the text and neither end splits a surrogate pair. A range may still
// split a grapheme cluster of several scalars.
bool isValidRange(TextRange range, std::u16string_view text);

}  // namespace blockediting
