#include "text_range.h"

namespace blockediting {

namespace {
constexpr char16_t kSurrogateMask = 0xFC00;
constexpr char16_t kTrailingSurrogate = 0xDC00;

// True when the unit at `offset` does not continue a surrogate pair; the text's two ends always qualify.
bool isScalarBoundary(std::u16string_view text, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(text.size());
  if (offset <= 0 || offset >= size) return true;
  return (text[static_cast<std::size_t>(offset)] & kSurrogateMask) != kTrailingSurrogate;
}

}  // namespace

bool isValidRange(TextRange range, std::u16string_view text) {
  return isValidRange(range, static_cast<std::int64_t>(text.size()),
                      [text](std::int64_t offset) { return isScalarBoundary(text, offset); });
}

}  // namespace blockediting
