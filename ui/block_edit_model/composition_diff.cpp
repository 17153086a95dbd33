/*
 * Reduces two versions of a text to one replacement. Both are cut into scalars by their start
 * offsets, matching scalars are counted from the front and then from the back, and the counts are
 * turned back into UTF-16 offsets at the end.
 */
#include "composition_diff.h"

#include <vector>

namespace blockediting {
namespace {

// Start offsets of every scalar, plus the end; an unpaired surrogate counts as one scalar.
std::vector<std::size_t> scalarStarts(std::u16string_view text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    const bool pair = (text[i] & 0xFC00) == 0xD800 && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00;
    i += pair ? 2 : 1;
  }
  // The closing entry gives the last scalar an end and makes the scalar count size - 1, which is 0
  // for an empty text.
  starts.push_back(text.size());
  return starts;
}

std::u16string_view scalarAt(std::u16string_view text, const std::vector<std::size_t>& starts, std::size_t index) {
  return text.substr(starts[index], starts[index + 1] - starts[index]);
}

}  // namespace

TextReplacement changedSpan(std::u16string_view oldText, std::u16string_view newText) {
  const std::vector<std::size_t> oldStarts = scalarStarts(oldText);
  const std::vector<std::size_t> newStarts = scalarStarts(newText);
  const std::size_t oldCount = oldStarts.size() - 1;
  const std::size_t newCount = newStarts.size() - 1;
  const std::size_t shorter = std::min(oldCount, newCount);

  std::size_t prefix = 0;
  while (prefix < shorter && scalarAt(oldText, oldStarts, prefix) == scalarAt(newText, newStarts, prefix)) ++prefix;
  std::size_t suffix = 0;
  // Scalars taken by the prefix are not offered again: "aa" → "aaa" has prefix 2 and so suffix 0,
  // giving range (2, 0) and "a".
  while (suffix < shorter - prefix &&
         scalarAt(oldText, oldStarts, oldCount - 1 - suffix) == scalarAt(newText, newStarts, newCount - 1 - suffix)) {
    ++suffix;
  }

  const std::size_t oldBegin = oldStarts[prefix];
  const std::size_t oldEnd = oldStarts[oldCount - suffix];
  const std::size_t newBegin = newStarts[prefix];
  const std::size_t newEnd = newStarts[newCount - suffix];
  return {TextRange{static_cast<std::int64_t>(oldBegin), static_cast<std::int64_t>(oldEnd - oldBegin)},
          std::u16string(newText.substr(newBegin, newEnd - newBegin))};
}

}  // namespace blockediting
