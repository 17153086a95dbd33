/*
 * Checks that offsets and ranges fit a UTF-16 text and do not cut a surrogate pair in half.
 */
#include "text_range.h"

namespace pallimer {

namespace {
constexpr char16_t kSurrogateMask = 0xFC00;
constexpr char16_t kTrailingSurrogate = 0xDC00;
}  // namespace

bool isScalarBoundary(std::u16string_view text, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(text.size());
  if (offset <= 0 || offset >= size) return true;
  // In U+1F600, stored as D83D DE00, offset 1 is no boundary: DE00 masked gives DC00.
  return (text[static_cast<std::size_t>(offset)] & kSurrogateMask) != kTrailingSurrogate;
}

bool isValidRange(TextRange range, std::u16string_view text) {
  const auto size = static_cast<std::int64_t>(text.size());
  if (range.location < 0 || range.length < 0) return false;
  // Subtracting from the size avoids a sum of location and length that could overflow.
  if (range.location > size || range.length > size - range.location) return false;
  return isScalarBoundary(text, range.location) && isScalarBoundary(text, range.end());
}

}  // namespace pallimer
