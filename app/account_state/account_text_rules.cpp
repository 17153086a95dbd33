/*
 * Judges a text one code point at a time through allScalars, which both rules share. An empty text
 * has no code point to fail a test, so it is blank and has no control character.
 */
#include "app/account_state/account_text_rules.h"

#include "document/unicode_text.h"

namespace pallimer::account_text {
namespace {

using document::unicode::GeneralCategory;

bool isWhiteSpaceOrNewline(char32_t scalar) {
  // These are control characters by category, so the separator test below would miss them.
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
  const GeneralCategory category = document::unicode::generalCategory(scalar);
  return category == GeneralCategory::Zs || category == GeneralCategory::Zl || category == GeneralCategory::Zp;
}

}  // namespace

bool hasControlCharacter(std::string_view text) {
  return !document::unicode::allScalars(text, [](char32_t scalar) { return !document::unicode::isControlOrFormat(scalar); });
}

bool isBlank(std::string_view text) { return document::unicode::allScalars(text, isWhiteSpaceOrNewline); }

}  // namespace pallimer::account_text
