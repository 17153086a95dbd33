#pragma once

#include <string_view>

#include "text_range.h"

namespace blockediting {

// The extended grapheme cluster (UAX #29) that holds the UTF-16 unit at `index`: what one backward
// delete removes, so an emoji, a flag or a letter with its combining marks goes as a whole.
TextRange composedCharacterRange(std::u16string_view text, std::int64_t index);

}  // namespace blockediting
