/*
 * Wraps ICU's normalisation, character properties and grapheme breaking behind functions that take
 * UTF-8 views. The equality and hash functions both rest on the NFC check, which lets text already
 * in that form skip the conversion and its allocation. Trimming and predicate tests walk the text
 * scalar by scalar through the utf8 helpers. The normaliser is shared by the whole process, while
 * the break iterator is kept per thread because it holds the text it is working on.
 */
#include "document/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <cassert>
#include <functional>
#include <memory>

#include "document/utf8.h"

namespace document::unicode {
namespace {

const icu::Normalizer2& nfc() {
  // ICU owns the instance, so it is never deleted here. The static keeps the lookup to one call.
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    assert(U_SUCCESS(status) && n != nullptr);
    return n;
  }();
  return *instance;
}

icu::StringPiece piece(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

// ASCII text is NFC by definition, so it never reaches ICU. An ICU error reads as not normalised.
bool isNFC(std::string_view text) {
  if (utf8::isAscii(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const bool normalized = nfc().isNormalizedUTF8(piece(text), status);
  return U_SUCCESS(status) && normalized;
}

std::string toNFC(std::string_view text) {
  if (isNFC(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  nfc().normalizeUTF8(0, piece(text), sink, nullptr, status);
  assert(U_SUCCESS(status));
  return out;
}

// Canonically equivalent texts share one NFC form, so two texts that are both NFC yet differ in
// bytes cannot be equal. Conversion is needed only when at least one side is not NFC, as with e
// plus U+0301 against U+00E9.
bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isNFC(a) && isNFC(b)) return false;
  return toNFC(a) == toNFC(b);
}

// Hashes the NFC form, so equivalent spellings collide as canonicallyEqual requires. The two
// branches may use different hash types because the standard guarantees that string and
// string_view hash equal contents alike.
std::size_t canonicalHash(std::string_view text) {
  if (isNFC(text)) return std::hash<std::string_view>{}(text);
  return std::hash<std::string>{}(toNFC(text));
}

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

GeneralCategory generalCategory(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
    case U_TITLECASE_LETTER: return GeneralCategory::Lt;
    case U_MODIFIER_LETTER: return GeneralCategory::Lm;
    case U_OTHER_LETTER: return GeneralCategory::Lo;
    case U_NON_SPACING_MARK: return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
    case U_ENCLOSING_MARK: return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
    case U_LETTER_NUMBER: return GeneralCategory::Nl;
    case U_OTHER_NUMBER: return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
    case U_START_PUNCTUATION: return GeneralCategory::Ps;
    case U_END_PUNCTUATION: return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
    case U_MATH_SYMBOL: return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
    case U_OTHER_SYMBOL: return GeneralCategory::So;
    case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
    case U_LINE_SEPARATOR: return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
    case U_CONTROL_CHAR: return GeneralCategory::Cc;
    case U_FORMAT_CHAR: return GeneralCategory::Cf;
    case U_SURROGATE: return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
    // Unassigned code points, and any category ICU reports beyond those listed, read as Cn.
    default: return GeneralCategory::Cn;
  }
}

bool isControlOrFormat(char32_t c) {
  const GeneralCategory category = generalCategory(c);
  return category == GeneralCategory::Cc || category == GeneralCategory::Cf;
}

// The result is a view into the caller's bytes and lives no longer than they do. With spaces
// trimmed, "  a " gives start 2 and end 3, hence "a".
std::string_view trimScalars(std::string_view text, bool (*trimmed)(char32_t)) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Decoding moves the cursor even past a scalar that is to be kept, so start advances only once
    // the predicate has held.
    std::size_t cursor = start;
    if (!trimmed(utf8::next(text, cursor))) break;
    start = cursor;
  }
  std::size_t end = text.size();
  // Stopping at start keeps the length from going negative: a text trimmed away entirely ends as
  // an empty view.
  while (end > start) {
    std::size_t cursor = end;
    if (!trimmed(utf8::previous(text, cursor))) break;
    end = cursor;
  }
  return text.substr(start, end - start);
}

bool allScalars(std::string_view text, bool (*predicate)(char32_t)) {
  for (std::size_t position = 0; position < text.size();) {
    if (!predicate(utf8::next(text, position))) return false;
  }
  return true;
}

std::size_t graphemePrefixLength(std::string_view text, std::size_t count) {
  // A text of at most count bytes holds at most count clusters.
  if (text.size() <= count) return text.size();
  // Making a break iterator loads its rules; each thread keeps one and points it at new text.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    assert(U_SUCCESS(status) && it);
    return it;
  }();
  UErrorCode status = U_ZERO_ERROR;
  // The iterator takes a shallow clone of the UText, so ours can be closed at once; the clone reads
  // the caller's bytes only while this call runs.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  // Setting the text also puts the iterator back at the beginning, so the leftovers of an earlier
  // call do not matter.
  iterator->setText(utext, status);
  utext_close(utext);
  assert(U_SUCCESS(status));
  std::size_t end = 0;
  // Boundaries are byte offsets, as the UText is over UTF-8. For e, U+0301, x (4 bytes) and a
  // count of 1, the first boundary is 3, so the mark stays with its letter.
  for (std::size_t clusters = 0; clusters < count; ++clusters) {
    const int32_t boundary = iterator->next();
    // DONE is negative and must not reach the cast. When the clusters run out, end already holds
    // the last boundary, the end of the text.
    if (boundary == icu::BreakIterator::DONE) break;
    end = static_cast<std::size_t>(boundary);
  }
  return end;
}

}  // namespace document::unicode
