// Rendering a document: one text block per line, looks by block kind, the paragraph list, and the
// patch path that must end where a full rendering does.
#include <QFontInfo>

#include "editor_fixture.h"

namespace pallimer::testing {
namespace {

using K = SemanticBlockKind;

// The last case pairs plain text with `checked`, which shows that the indent comes from the kind
// while the strike-through does not.
TEST(BlockRendering, FormatsByKind) {
  struct Case {
    K kind;
    std::optional<bool> checked;
    int pixels;
    QFont::Weight weight;
    qreal indent;
    bool struck;
  };
  const Case cases[] = {
      {K::text, std::nullopt, 14, QFont::Normal, 0, false},
      {K::heading, std::nullopt, 20, QFont::DemiBold, 0, false},
      {K::bullet, std::nullopt, 14, QFont::Normal, 20, false},
      {K::checkbox, false, 14, QFont::Normal, 20, false},
      {K::checkbox, true, 14, QFont::Normal, 20, true},
      {K::text, true, 14, QFont::Normal, 0, true},  // the strike-through follows `checked` alone
  };
  for (const Case& c : cases) {
    const BlockFormats formats = blockFormats(c.kind, c.checked, document::NoteFontStyle::sansSerif);
    const QFont font = formats.characters.font();
    EXPECT_EQ(font.pixelSize(), c.pixels);
    EXPECT_EQ(font.weight(), c.weight);
    EXPECT_EQ(formats.characters.fontStrikeOut(), c.struck);
    EXPECT_FALSE(formats.characters.hasProperty(QTextFormat::ForegroundBrush));  // follows the palette
    EXPECT_EQ(formats.block.leftMargin(), c.indent);
    EXPECT_EQ(formats.block.textIndent(), 0);
    // With `LineDistanceHeight` the 3 is extra space between lines, not the height of a line.
    EXPECT_EQ(formats.block.lineHeight(), 3);
    EXPECT_EQ(formats.block.lineHeightType(), QTextBlockFormat::LineDistanceHeight);
  }
  // The serif style must leave the heading's size and weight as they are in sans serif.
  const QFont serifHeading = blockFormats(K::heading, std::nullopt, document::NoteFontStyle::serif).characters.font();
  EXPECT_EQ(serifHeading.pixelSize(), 20);
  EXPECT_EQ(serifHeading.weight(), QFont::DemiBold);
}

// The text container `b` holds two lines and so becomes two blocks, both carrying its id; the four
// blocks come from three containers.
TEST(BlockRendering, OneBlockPerLineWithTheLinesKind) {
  const auto a = heading("Title");
  const auto b = text("one\ntwo");
  const auto c = checkbox("", true);
  QTextDocument target;
  const auto paragraphs = renderDocument(target, documentOf({a, b, c}), document::NoteFontStyle::sansSerif);
  ASSERT_EQ(target.blockCount(), 4);
  ASSERT_EQ(paragraphs.size(), 4u);
  EXPECT_EQ(target.findBlockByNumber(0).text(), "Title");
  EXPECT_EQ(target.findBlockByNumber(0).charFormat().font().pixelSize(), 20);
  EXPECT_EQ(target.findBlockByNumber(2).text(), "two");
  EXPECT_EQ(paragraphs[2].containerID, b.id);
  EXPECT_EQ(target.findBlockByNumber(3).blockFormat().leftMargin(), 20);
  EXPECT_TRUE(target.findBlockByNumber(3).charFormat().fontStrikeOut());  // an empty checked line still struck
  // The lines have 5, 3, 3 and 0 characters and three separators between them, 14 in all; the
  // document's final separator is subtracted.
  EXPECT_EQ(target.characterCount() - 1, 14);
}

// A `QTextDocument` keeps one block even when empty, so here the block count is 1 and the
// paragraph list has no entry to match it.
TEST(BlockRendering, EmptyDocumentIsOneUnstyledBlockAndNoParagraph) {
  QTextDocument target;
  EXPECT_TRUE(renderDocument(target, SemanticDocument(), document::NoteFontStyle::sansSerif).empty());
  EXPECT_EQ(target.blockCount(), 1);
  EXPECT_TRUE(target.firstBlock().text().isEmpty());
}

TEST(BlockRendering, BlockBreakingCharactersStayInTheirLine) {
  // U+00A0 is kept as it is; carriage returns and U+2029 would break the block and shift offsets.
  EXPECT_EQ(displayText(u"a\u00A0b"), QString::fromUtf16(u"a\u00A0b"));
  // Each replaced character becomes exactly one U+FFFD, which keeps offsets in the view equal to
  // offsets in the model.
  EXPECT_EQ(displayText(u"a\rb\u2029c"), QString::fromUtf16(u"a\uFFFDb\uFFFDc"));
  QTextDocument target;
  renderDocument(target, documentOf({text("x\ry\xE2\x80\xA9z"), text("\xC2\xA0")}), document::NoteFontStyle::sansSerif);
  EXPECT_EQ(target.blockCount(), 2);
  // Five characters in the first line, one separator and one no-break space make 7.
  EXPECT_EQ(target.characterCount() - 1, 7);
}

// Qt's `toPlainText` turns no-break spaces into ordinary ones, so text read back that way would
// change the note on the next edit.
TEST(BlockRendering, TheViewReadsNoBreakSpacesBackUnchanged) {
  EditorFixture fixture(documentOf({text("a\xC2\xA0" "b")}));
  EXPECT_EQ(fixture.text(), u"a\u00A0b");
  fixture.place(3);
  fixture.type("c");
  // The literal is split because a hex escape takes in every hex digit after it, and "b" and "c"
  // are hex digits.
  EXPECT_EQ(texts(fixture.changes.back()), std::vector<std::string>{"a\xC2\xA0" "bc"});
}

// Lines can be replaced in the middle of a document without disturbing the neighbours' formats:
// the heading after the patch must stay a heading.
TEST(BlockRendering, ReplacingBlocksEqualsAFullRender) {
  const auto a = text("alpha");
  const auto b = bullet("beta");
  const auto c = heading("gamma");
  QTextDocument patched;
  auto paragraphs = renderDocument(patched, documentOf({a, b, c}), document::NoteFontStyle::sansSerif);
  const auto d = checkbox("delta", true);
  const auto e = text("x\ny");
  const auto all = blockediting::paragraphsOf(documentOf({a, d, e, c}));
  // From block 1, one block ("beta") gives way to paragraphs 1 to 3 of the new list: "delta", "x"
  // and "y". Three blocks become five.
  replaceBlocks(patched, 1, 1, std::span(all).subspan(1, 3), document::NoteFontStyle::sansSerif);
  QTextDocument full;
  renderDocument(full, documentOf({a, d, e, c}), document::NoteFontStyle::sansSerif);
  // The loop below ends with the blocks of `full`, so the counts must agree first or `p` could run
  // past its last block.
  ASSERT_EQ(patched.blockCount(), full.blockCount());
  for (QTextBlock p = patched.begin(), f = full.begin(); f.isValid(); p = p.next(), f = f.next()) {
    EXPECT_EQ(p.text(), f.text());
    EXPECT_TRUE(p.blockFormat() == f.blockFormat());
    EXPECT_TRUE(p.charFormat() == f.charFormat());
    EXPECT_TRUE(runsOf(p) == runsOf(f));
  }
}

}  // namespace
}  // namespace pallimer::testing
