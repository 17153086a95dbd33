#include "document/text_folding.h"

#include <gtest/gtest.h>

namespace document::unicode {
namespace {

TEST(TextFolding, IgnoresCaseAndDiacritics) {
  const struct {
    const char* text;
    const char* folded;
  } cases[] = {
      {"", ""},
      {"Heading", "heading"},
      {"H\xC3\x89", "he"},            // HÉ
      {"he\xCC\x81", "he"},           // e and a combining acute
      {"Stra\xC3\x9F" "e", "strasse"},  // full case folding
      {"\xC3\x85ngstr\xC3\xB6m", "angstrom"},
      {"\xC3\xB8", "\xC3\xB8"},       // ø has no decomposition: it is a letter of its own
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // Hangul jamo compose again
      {"\xF0\x9F\x98\x80 A", "\xF0\x9F\x98\x80 a"},
  };
  for (const auto& c : cases) EXPECT_EQ(foldCaseAndDiacritics(c.text), c.folded) << c.text;
}

TEST(TextFolding, FoldedTextsFindEachOtherAsSubstrings) {
  EXPECT_NE(foldCaseAndDiacritics("Caf\xC3\xA9 au LAIT").find(foldCaseAndDiacritics("CAFE")), std::string::npos);
}

}  // namespace
}  // namespace document::unicode
