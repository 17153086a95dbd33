/*
 * Checks the two ways of shortening an excerpt: truncate, which fits text into a height budget
 * using a measurer passed in, and limitLines, which counts laid-out lines itself. The truncate
 * tests use a grid measurer, so the expected strings follow from counting characters and can be
 * compared exactly. The limitLines tests depend on real fonts, so wrapped text is checked by
 * properties instead: it stays within the limit, is a prefix of the original, and could not have
 * kept one more character.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <QRegularExpression>
#include <limits>

#include "ui/note_views/block_excerpt_layout.h"

namespace pallimer {
namespace {

// Every character one point wide, every line ten points high, lines broken only at line feeds and
// where a line is full: simple, monotonic, and independent of fonts.
class GridMeasurer : public TextMeasurer {
 public:
  // At width 4 the 11 characters of "aa bb cc dd" take ceil(11 / 4) = 3 lines, or 30 points. An
  // empty line still counts as one. The width must be at least 1, since its floor is the divisor.
  qreal height(const AttributedText& text, qreal width) const override {
    ++measurements;
    qreal lines = 0;
    for (const QString& line : text.text.split('\n'))
      lines += std::max<qreal>(1, std::ceil(line.size() / std::floor(width)));
    return lines * 10;
  }
  // Counts calls so that tests can tell when no measuring happened and how much a search cost;
  // mutable because height() is const.
  mutable int measurements = 0;
};

QTextCharFormat struck() {
  QTextCharFormat format;
  format.setFontStrikeOut(true);
  return format;
}

QTextCharFormat bold() {
  QTextCharFormat format;
  format.setFontWeight(QFont::DemiBold);
  return format;
}

AttributedText plain(const QString& text) {
  AttributedText attributed;
  attributed.append(text, bold());
  return attributed;
}

TEST(BlockExcerptLayout, LeavesTextAloneWithoutWidthOrWhenItFits) {
  GridMeasurer measurer;
  const AttributedText text = plain("aa bb cc dd");
  EXPECT_EQ(BlockExcerptLayout::truncate(text, 0, 10, 1, "...", measurer), text);
  EXPECT_EQ(BlockExcerptLayout::truncate(text, std::numeric_limits<qreal>::quiet_NaN(), 10, 1, "...", measurer), text);
  // Neither a zero nor a NaN width may reach the measurer, whose division needs a real width.
  EXPECT_EQ(measurer.measurements, 0);
  EXPECT_EQ(BlockExcerptLayout::truncate(text, 11, 10, 1, "...", measurer), text);
  // The text needs 30 points here. An unrounded budget of 3 * 9.2 = 27.6 would cut it, while the
  // rounded one of 30 just holds it.
  EXPECT_EQ(BlockExcerptLayout::truncate(text, 4, 9.2, 3, "...", measurer), text);  // 3 lines of ceil(9.2)
}

TEST(BlockExcerptLayout, KeepsTheLongestPrefixOfWholeWordsThatFits) {
  GridMeasurer measurer;
  // "aa bb..." fills the 8 columns exactly; adding " cc" makes 11 characters, a second line, and
  // 20 points against a budget of 10.
  const AttributedText cut = BlockExcerptLayout::truncate(plain("aa bb cc dd ee"), 8, 10, 1, "...", measurer);
  EXPECT_EQ(cut.text, "aa bb...");
  EXPECT_EQ(cut.formatAt(cut.text.size() - 1), bold());
}

TEST(BlockExcerptLayout, KeepsEarlierLineBreaksAndTheLastCharactersFormat) {
  AttributedText text;
  text.append("one", bold());
  text.append("\n", QTextCharFormat());
  text.append("two three four", struck());
  GridMeasurer measurer;
  // The budget is 20 points: "one" takes the first line, and "two three..." fills the second with
  // exactly 12 characters.
  const AttributedText cut = BlockExcerptLayout::truncate(text, 12, 10, 2, "...", measurer);
  EXPECT_EQ(cut.text, "one\ntwo three...");
  EXPECT_EQ(cut.formatAt(cut.text.size() - 1), struck());
  EXPECT_EQ(cut.formatAt(0), bold());
}

TEST(BlockExcerptLayout, OneWordTooLongLeavesOnlyTheEllipsis) {
  GridMeasurer measurer;
  // The only word is 16 characters long, so no whole word fits in 5 columns. The ellipsis then
  // takes the format of the text's start.
  const AttributedText cut = BlockExcerptLayout::truncate(plain("abcdefghijklmnop"), 5, 10, 1, "...", measurer);
  EXPECT_EQ(cut.text, "...");
  EXPECT_EQ(cut.formatAt(0), bold());
  // Blank text has no word to keep either; empty text gives an ellipsis without format.
  EXPECT_EQ(BlockExcerptLayout::truncate(plain("   \n   \n  "), 5, 10, 1, "...", measurer).text, "...");
}

TEST(BlockExcerptLayout, MeasuresLogarithmicallyOften) {
  QString words;
  for (int i = 0; i < 1000; ++i) words += "w ";
  GridMeasurer measurer;
  const AttributedText cut = BlockExcerptLayout::truncate(plain(words), 10, 10, 1, "...", measurer);
  EXPECT_EQ(cut.text, "w w w w...");  // "w w w w w..." would need 11 points
  // One measurement checks whether the whole text fits. Halving 1000 words takes about ten more,
  // since 2^10 = 1024, and the bound allows eleven; a word-by-word scan from the end would break
  // it.
  EXPECT_LE(measurer.measurements, 1 + 11);
}

// Fixes the font size, because limitLines takes no measurer and its line breaks depend on the font
// in the formats.
AttributedText inFont(const QString& text, const QTextCharFormat& format = {}) {
  QTextCharFormat sized = format;
  sized.setFontPointSize(13);
  AttributedText attributed;
  attributed.append(text, sized);
  return attributed;
}

TEST(BlockExcerptLayoutLineLimit, KeepsTheFirstLinesAndCutsTheLastForTheEllipsis) {
  const QString words = QString("Words of a note to keep around. ").repeated(40);
  const qreal width = 300;
  struct Case {
    const char* name;
    AttributedText text;
    int limit;
    QString expected;  // empty: the text itself; "prefix": a prefix of it, cut
  };
  // The limit counts line feeds and wrapped lines alike. Seven one-letter lines keep five with the
  // ellipsis after "e", and a blank fifth line becomes the ellipsis alone.
  const std::vector<Case> cases = {
      {"fits", inFont("one short line"), 5, {}},
      {"five lines exactly", inFont("a\nb\nc\nd\ne"), 5, {}},
      {"more line breaks than lines", inFont("a\nb\nc\nd\ne\nf\ng"), 5, "a\nb\nc\nd\ne\u2026"},
      {"a blank fifth line", inFont("a\nb\nc\nd\n\nf"), 5, "a\nb\nc\nd\n\u2026"},
      {"wrapped words", inFont(words), 5, "prefix"},
      {"one line", inFont(words), 1, "prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AttributedText limited = BlockExcerptLayout::limitLines(c.text, width, c.limit);
    EXPECT_LE(BlockExcerptLayout::lineCount(limited, width), c.limit);
    if (c.expected.isEmpty()) {
      EXPECT_EQ(limited, c.text);
    } else if (c.expected == "prefix") {
      ASSERT_TRUE(limited.text.endsWith(BlockExcerptLayout::kLineEllipsis));
      // The ellipsis is a single character here, so dropping one character leaves what was kept of
      // the original.
      const QString kept = limited.text.chopped(1);
      EXPECT_TRUE(c.text.text.startsWith(kept));
      EXPECT_FALSE(kept.endsWith(' '));
      // The last line is full: one more character would not leave room for the ellipsis.
      const qsizetype next = c.text.text.indexOf(QRegularExpression("\\S"), kept.size());
      // Extends the kept text through the next visible character. Stopping at a space would prove
      // little, as trailing spaces need not widen a line.
      AttributedText longer = c.text.prefix(static_cast<int>(next + 1));
      longer.append(BlockExcerptLayout::kLineEllipsis, c.text.formatAt(0));
      EXPECT_GT(BlockExcerptLayout::lineCount(longer, width), c.limit);
    } else {
      EXPECT_EQ(limited.text, c.expected);
    }
  }
}

TEST(BlockExcerptLayoutLineLimit, TheEllipsisTakesTheLastKeptCharactersFormatAndNoWidthKeepsTheText) {
  // Four lines against a limit of three: the cut falls after "struck", so the ellipsis must be
  // struck through although the text begins unstruck.
  AttributedText text = inFont("first\nsecond\n");
  QTextCharFormat strike;
  strike.setFontStrikeOut(true);
  strike.setFontPointSize(13);
  text.append("struck\nfourth", strike);
  const AttributedText limited = BlockExcerptLayout::limitLines(text, 200, 3);
  EXPECT_EQ(limited.text, "first\nsecond\nstruck\u2026");
  EXPECT_TRUE(limited.formatAt(static_cast<int>(limited.text.size()) - 1).fontStrikeOut());
  EXPECT_EQ(BlockExcerptLayout::limitLines(text, 0, 3), text);
  EXPECT_EQ(BlockExcerptLayout::limitLines(text, std::numeric_limits<qreal>::quiet_NaN(), 3), text);
}

}  // namespace
}  // namespace pallimer
