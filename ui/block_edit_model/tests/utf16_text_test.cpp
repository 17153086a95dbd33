/*
 * Checks the conversions between UTF-8 text and UTF-16 offsets, holding the length counted
 * directly on UTF-8 against the size of the converted text.
 */
#include "utf16_text.h"

#include <gtest/gtest.h>

namespace blockediting::utf16 {
namespace {

// The length is checked after each added scalar, so every prefix is covered, not just the full 13
// scalars.
TEST(Utf16Text, LengthMatchesTheConvertedTextAcrossWordBoundaries) {
  const std::string scalars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n"};  // 1 to 4 bytes
  // Every mix of a few scalars, long enough to cross several eight-byte words at every alignment.
  for (std::size_t a = 0; a < std::size(scalars); ++a) {
    for (std::size_t b = 0; b < std::size(scalars); ++b) {
      std::string text;
      for (int i = 0; i < 13; ++i) {
        text += scalars[(a + i * b) % std::size(scalars)];
        EXPECT_EQ(lengthOfUtf8(text), static_cast<std::int64_t>(fromUtf8(text).size())) << text;
      }
    }
  }
}

TEST(Utf16Text, ConvertsBothWays) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";
  EXPECT_EQ(fromUtf8(text), u"a\u00e9\U0001F600z");
  EXPECT_EQ(toUtf8(fromUtf8(text)), text);
}

// Only the unpaired unit is replaced. In the last case the first lead surrogate becomes U+FFFD,
// and the second still forms a pair with the unit after it.
TEST(Utf16Text, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(toUtf8(std::u16string{u'a', u'\xD83D'}), "a\xEF\xBF\xBD");
  EXPECT_EQ(toUtf8(std::u16string{u'\xDE00', u'b'}), "\xEF\xBF\xBD" "b");
  EXPECT_EQ(toUtf8(std::u16string{u'\xD83D', u'\xD83D', u'\xDE00'}), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

// An offset inside the pair (3) or past the end (6) has no byte offset, while the end itself does:
// 5 units are 1 + 2 + 4 + 1 = 8 bytes.
TEST(Utf16Text, ByteOffsetsOfUnitOffsets) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // units: a 0, é 1, pair 2-3, z 4
  const struct {
    std::int64_t units;
    std::optional<std::size_t> bytes;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, std::nullopt}, {4, 7}, {5, 8}, {6, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(utf8OffsetOf(text, c.units), c.bytes) << c.units;
}

}  // namespace
}  // namespace blockediting::utf16
