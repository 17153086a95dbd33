/*
 * Finds the user-perceived character around one UTF-16 unit with ICU's root-locale character
 * iterator: first the boundary after the unit, then the one before that.
 */
#include "composed_characters.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <cassert>
#include <memory>

namespace blockediting {

TextRange composedCharacterRange(std::u16string_view text, std::int64_t index) {
  assert(index >= 0 && static_cast<std::size_t>(index) < text.size());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* utext = utext_openUChars(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    // Without segmentation data the unit alone; a range that splits a pair is refused downstream.
    utext_close(utext);
    return {index, 1};
  }
  clusters->setText(utext, status);
  // `following` gives the first boundary strictly after `index`, so the unit lies inside the
  // result. For "aq" plus U+0301 and index 2, end is 3 and start 1, giving {1, 2}.
  const std::int32_t end = clusters->following(static_cast<std::int32_t>(index));
  const std::int32_t start = clusters->preceding(end);
  utext_close(utext);
  return {start, end - start};
}

}  // namespace blockediting
