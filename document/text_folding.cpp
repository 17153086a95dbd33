/*
 * Builds a search key from a text by folding case, splitting letters from their marks, dropping
 * the marks and recomposing the rest. An ICU failure yields the input unchanged.
 */
#include "document/text_folding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace document::unicode {

namespace {

icu::UnicodeString withoutNonspacingMarks(const icu::UnicodeString& decomposed) {
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // Spacing and enclosing marks stay; only Mn goes.
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  return kept;
}

}  // namespace

std::string foldCaseAndDiacritics(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);

  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  // Decomposition must come first: U+00E9 is one letter until NFD makes it e plus U+0301. NFC
  // afterwards rejoins what remains, such as split Hangul syllables.
  const icu::UnicodeString bare = nfc->normalize(withoutNonspacingMarks(nfd->normalize(folded, status)), status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  bare.toUTF8String(out);
  return out;
}

}  // namespace document::unicode
