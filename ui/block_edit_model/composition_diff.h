// The span an input-method composition changed: the common prefix and suffix of the text before
// and after it, counted in Unicode scalars so that no end splits a surrogate pair.
#pragma once

#include <string>
#include <string_view>

#include "text_range.h"

namespace blockediting {

struct TextReplacement {
  TextRange range;              // in the old text, UTF-16 units
  std::u16string replacement;   // the new text's units in its place

  bool operator==(const TextReplacement&) const = default;
};

// The suffix is at most (shorter length − prefix) scalars, so prefix and suffix never overlap:
// "ab" → "axb" gives (1, 0) and "x".
TextReplacement changedSpan(std::u16string_view oldText, std::u16string_view newText);

}  // namespace blockediting
