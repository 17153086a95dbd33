/*
 * Pins the text primitives at two levels. The UTF-8 tests cover validation, repair and walking by
 * scalar over both sound and malformed bytes. The Unicode tests build on scalars: composition and
 * canonical comparison, character classes, trimming, and measuring a prefix in visible characters.
 * Lengths and positions are byte counts throughout, even where the thing counted is a scalar or a
 * cluster.
 */
#include "document/unicode_text.h"

#include <gtest/gtest.h>

#include "document/utf8.h"

namespace document {
namespace {

// The cases sit on both sides of each limit: U+D7FF and U+E000 pass while the surrogates between
// them fail, and U+10FFFF passes while the next value fails.
TEST(Utf8, ValidatesStrictly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Overlong forms are refused so that each character has one encoding. The last case puts its
  // first non-ASCII byte at offset 8, right where a check working in blocks of eight bytes would
  // have to switch.
  const Case cases[] = {
      {"", true},
      {"plain ASCII text that is longer than eight bytes", true},
      {"\xC3\xA9", true},                    // U+00E9
      {"\xE2\x82\xAC", true},                // U+20AC
      {"\xF0\x9F\x98\x80", true},            // U+1F600
      {"\xF4\x8F\xBF\xBF", true},            // U+10FFFF
      {"\xED\x9F\xBF", true},                // U+D7FF
      {"\xEE\x80\x80", true},                // U+E000
      {"\xC0\xAF", false},                   // overlong "/"
      {"\xC1\xBF", false},                   // overlong
      {"\xE0\x9F\xBF", false},               // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},           // overlong four-byte form
      {"\xED\xA0\x80", false},               // U+D800, a surrogate
      {"\xED\xBF\xBF", false},               // U+DFFF
      {"\xF4\x90\x80\x80", false},           // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                       // stray continuation byte
      {"abc\xC3", false},                    // cut short
      {"\xE2\x82", false},
      {"\xE2\x28\xA1", false},               // bad continuation
      {"12345678\xC3\xA9 and more ASCII", true},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::isValid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// Repaired text must be valid, and text that was valid must come through unchanged, including a
// replacement character that was already there.
TEST(Utf8, RepairsMalformedSequencesIntoReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string repaired;
  };
  // In E2 28 A1 the lead byte is replaced alone, the 28 survives as "(", and A1 is replaced as a
  // stray byte, so damage does not swallow the sound character after it. The literal "a\xFF" "b"
  // is split because b is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      {"plain \xC3\xA9 text", "plain \xC3\xA9 text"},
      {"\xEF\xBF\xBD kept", "\xEF\xBF\xBD kept"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // each stray continuation byte
      {"abc\xC3", "abc\xEF\xBF\xBD"},              // cut short at the end
      {"\xED\xA0\x80z", "\xEF\xBF\xBDz"},        // a surrogate is one malformed sequence
      {"\xE2\x28\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::repaired(c.bytes), c.repaired) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(utf8::isValid(utf8::repaired(c.bytes)));
  }
}

// The five characters take 1, 2, 3, 4 and 4 bytes, so every encoded length is covered.
TEST(Utf8, EncodesAndWalksScalars) {
  std::string text;
  for (const char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) utf8::append(text, c);
  EXPECT_EQ(text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  // Both walks share this position. The forward loop leaves it at the end of the text, which is
  // where the backward loop has to start, and each call moves it by one scalar.
  std::size_t position = 0;
  std::u32string forward;
  while (position < text.size()) forward.push_back(utf8::next(text, position));
  EXPECT_EQ(forward, U"a\u00E9\u20AC\U0001F600\U0010FFFF");
  std::u32string backward;
  while (position > 0) backward.insert(backward.begin(), utf8::previous(text, position));
  EXPECT_EQ(backward, forward);
}

// A malformed sequence is read as U+FFFD, and the position must still move. If it stood still, the
// forward loop below would never end.
TEST(Utf8, NeverReadsOutsideAMalformedText) {
  struct Case {
    std::string bytes;
    std::u32string scalars;
  };
  // A lead byte without its continuation uses up itself alone, so in the last case the b after C3
  // is still read as b.
  const Case cases[] = {
      {"a\xF0\x9F", U"a\uFFFD"},        // cut short at the end
      {"\x80" "b", U"\uFFFDb"},          // stray continuation byte
      {"\xC3" "b", U"\uFFFDb"},          // lead without its continuation
  };
  for (const Case& c : cases) {
    std::u32string forward;
    for (std::size_t position = 0; position < c.bytes.size();) forward.push_back(utf8::next(c.bytes, position));
    EXPECT_EQ(forward, c.scalars) << testing::PrintToString(c.bytes);
    // One step back from the end must give the same last scalar as the forward walk and must move
    // the position, even when the text ends in a sequence that was cut short.
    std::size_t position = c.bytes.size();
    const char32_t last = utf8::previous(c.bytes, position);
    EXPECT_EQ(last, c.scalars.back()) << testing::PrintToString(c.bytes);
    EXPECT_LT(position, c.bytes.size());
  }
}

// Composition is compared as bytes, while canonicallyEqual must accept both spellings without the
// caller composing them first. The hash has to agree with that comparison.
TEST(UnicodeText, NormalisesToFormCAndComparesByCanonicalEquivalence) {
  const std::string decomposed = "e\xCC\x81";  // e, U+0301
  const std::string composed = "\xC3\xA9";     // U+00E9
  EXPECT_FALSE(unicode::isNFC(decomposed));
  EXPECT_TRUE(unicode::isNFC(composed));
  EXPECT_TRUE(unicode::isNFC("ascii"));
  EXPECT_EQ(unicode::toNFC(decomposed), composed);
  EXPECT_EQ(unicode::toNFC("K\xE2\x84\xAA"), "KK");  // KELVIN SIGN is a singleton decomposition
  EXPECT_TRUE(unicode::canonicallyEqual(decomposed, composed));
  EXPECT_FALSE(unicode::canonicallyEqual(composed, "e"));
  EXPECT_EQ(unicode::canonicalHash(decomposed), unicode::canonicalHash(composed));
}

// White space and general category are separate questions: a tab is white space but has category
// Cc, and U+2028 has Zl, so testing for Zs alone would miss both.
TEST(UnicodeText, ClassifiesWhiteSpaceAndGeneralCategories) {
  for (const char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                           U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(unicode::isWhiteSpace(c)) << static_cast<unsigned>(c);
  }
  // The zero-width space U+200B and U+FEFF are invisible but are not white space, so trimming
  // leaves them in place.
  for (const char32_t c : {U'x', U'\u200B', U'\uFEFF', U'\0'}) EXPECT_FALSE(unicode::isWhiteSpace(c));
  EXPECT_EQ(unicode::generalCategory(U' '), unicode::GeneralCategory::Zs);
  EXPECT_EQ(unicode::generalCategory(U'\u3000'), unicode::GeneralCategory::Zs);
  EXPECT_EQ(unicode::generalCategory(U'\t'), unicode::GeneralCategory::Cc);
  EXPECT_EQ(unicode::generalCategory(U'\u2028'), unicode::GeneralCategory::Zl);
  EXPECT_EQ(unicode::generalCategory(U'A'), unicode::GeneralCategory::Lu);
  EXPECT_EQ(unicode::generalCategory(U'\u0301'), unicode::GeneralCategory::Mn);
  EXPECT_EQ(unicode::generalCategory(U'!'), unicode::GeneralCategory::Po);
  // An unassigned code point still gets an answer, the category Cn.
  EXPECT_EQ(unicode::generalCategory(U'\U000E0000'), unicode::GeneralCategory::Cn);
}

// Trimming works on whole scalars, so the two-byte U+00A0 and the three-byte U+3000 go from the
// ends while the space inside "a b" stays. For empty text allScalars is true, as no scalar fails
// the test.
TEST(UnicodeText, TrimsAndTestsScalars) {
  EXPECT_EQ(unicode::trimScalars(" \xC2\xA0" "a b\xE3\x80\x80 ", unicode::isWhiteSpace), "a b");
  EXPECT_EQ(unicode::trimScalars("   ", unicode::isWhiteSpace), "");
  EXPECT_TRUE(unicode::allScalars("", unicode::isWhiteSpace));
  EXPECT_TRUE(unicode::allScalars(" \t\n\xE2\x80\xA8", unicode::isWhiteSpace));
  EXPECT_FALSE(unicode::allScalars("\xC2\xA0x", unicode::isWhiteSpace));
}

// The count given is in visible characters and the result is in bytes, so it can be used directly
// to cut a string without splitting a character.
TEST(UnicodeText, CountsExtendedGraphemeClusters) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ sequence
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                                         // regional indicators
  struct Case {
    std::string text;
    std::size_t count;
    std::size_t length;
  };
  // A count beyond the end gives the whole length, as in "ab" with 5. For an e with a combining
  // accent followed by x, a count of 1 gives 3 bytes: one for the letter and two for the accent.
  // Two family emoji give 36 bytes, and the flag's two scalars stay together as 8.
  const Case cases[] = {
      {"abc", 2, 2},
      {"ab", 5, 2},
      {"", 3, 0},
      {"\r\nx", 1, 2},                     // CR LF is one cluster
      {"e\xCC\x81x", 1, 3},                // letter and combining mark
      {family + family + "z", 2, 2 * family.size()},
      {flag + "x", 1, flag.size()},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode::graphemePrefixLength(c.text, c.count), c.length) << c.text;
}

}  // namespace
}  // namespace document
