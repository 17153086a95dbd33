/*
 * Checks the path from an excerpt to pixels: how its lines become formatted text, which font they
 * get, and how the widget cuts and draws them. The widget tests first show the view, then compare
 * its text with the uncut rendering or with its text at another width. Fonts differ between
 * machines, so heights are checked against bounds taken from the font's own metrics.
 */
#include <QFontMetricsF>
#include <QImage>
#include <gtest/gtest.h>

#include "ui/note_views/block_excerpt_rendering.h"
#include "ui/note_views/note_font.h"
#include "ui/note_views/styled_block_excerpt.h"

namespace pallimer {
namespace {

using Line = document::BlockExcerpt::Line;

TEST(BlockExcerptRendering, MarkersFontsAndStrikethrough) {
  document::BlockExcerpt excerpt{{{document::SemanticBlockKind::heading, std::nullopt, "Plan"},
                        {document::SemanticBlockKind::checkbox, true, "done"},
                        {document::SemanticBlockKind::checkbox, std::nullopt, "open"},
                        {document::SemanticBlockKind::bullet, true, "odd"},
                        {document::SemanticBlockKind::text, std::nullopt, "body"}}};
  // The result is one string with line feeds between lines, so formats are looked up by index: 0
  // to 3 is "Plan", 4 its line feed, 5 the ticked circle.
  const AttributedText text = attributedExcerpt(excerpt, document::NoteFontStyle::sansSerif, 13);
  EXPECT_EQ(text.text, QString::fromUtf8("Plan\n\u25CF done\n\u25CB open\n\u2022 odd\nbody"));

  EXPECT_EQ(text.formatAt(0).fontWeight(), QFont::DemiBold);
  EXPECT_EQ(text.formatAt(4).fontWeight(), QFont::Normal);  // the line feed after a heading
  EXPECT_FALSE(text.formatAt(4).fontStrikeOut());
  EXPECT_TRUE(text.formatAt(5).fontStrikeOut());             // the ticked circle itself
  // Two characters before "open" is its circle, followed by a space.
  EXPECT_FALSE(text.formatAt(text.text.indexOf("open") - 2).fontStrikeOut());
  // The strikethrough follows the ticked state and not the kind of block, so a ticked bullet gets
  // it too.
  EXPECT_TRUE(text.formatAt(text.text.indexOf("odd")).fontStrikeOut());
  // The size is in pixels, not points.
  EXPECT_EQ(text.formatAt(0).font().pixelSize(), 13);
  EXPECT_TRUE(attributedExcerpt(document::BlockExcerpt{}, document::NoteFontStyle::serif, 13).text.isEmpty());
}

TEST(NoteFont, KeepsSizeAndWeightInBothStyles) {
  for (document::NoteFontStyle style : document::kAllNoteFontStyles) {
    const QFont font = platformFont(style, 15, QFont::DemiBold);
    EXPECT_EQ(font.pixelSize(), 15);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
  }
  EXPECT_GT(fontBoundingBoxHeight(platformFont(document::NoteFontStyle::sansSerif, 13, QFont::Normal)), 0);
}

// Twelve items exceed the budgets of 3 and 5 lines used below even when none of them wraps.
document::BlockExcerpt longExcerpt() {
  document::BlockExcerpt excerpt;
  for (int i = 0; i < 12; ++i)
    excerpt.lines.push_back(Line{document::SemanticBlockKind::bullet, std::nullopt, "item number " + std::to_string(i) + " with words"});
  return excerpt;
}

TEST(StyledBlockExcerpt, ShowsUncutTextUntilLaidOutThenCutsToItsLineBudget) {
  StyledBlockExcerpt view(longExcerpt(), document::NoteFontStyle::sansSerif, 13, 5, false);
  EXPECT_EQ(view.availableWidth(), 0);
  EXPECT_EQ(view.displayText(), attributedExcerpt(longExcerpt(), document::NoteFontStyle::sansSerif, 13));

  view.resize(300, 200);
  // Qt holds back the resize event of a hidden widget until it is shown, so the new width arrives
  // only here.
  view.show();
  EXPECT_EQ(view.availableWidth(), 300);
  EXPECT_TRUE(view.displayText().text.endsWith("..."));
  EXPECT_LT(view.displayText().text.size(), attributedExcerpt(longExcerpt(), document::NoteFontStyle::sansSerif, 13).text.size());
  // The line limit shows five lines at most, whatever the measured budget allows.
  const QFontMetricsF metrics(platformFont(document::NoteFontStyle::sansSerif, 13, QFont::Normal));
  // Laid-out lines are whole pixels tall.
  EXPECT_LE(view.heightForWidth(300), 5 * std::ceil(metrics.lineSpacing()));
  // Allows the cut to end a line short, but catches a view that collapsed to a line or two.
  EXPECT_GE(view.heightForWidth(300), std::floor(4 * metrics.lineSpacing()));

  // The view was made without the secondary colour, so its glyphs are black, and a pixel darker
  // than mid-grey on the light background means text was drawn.
  const QImage image = view.grab().toImage();
  bool drewSomething = false;
  for (int y = 0; y < image.height() && !drewSomething; ++y)
    for (int x = 0; x < image.width() && !drewSomething; ++x) drewSomething = qGray(image.pixel(x, y)) < 128;
  EXPECT_TRUE(drewSomething);
}

TEST(StyledBlockExcerpt, RecomputesOnEveryChangeOfWidth) {
  StyledBlockExcerpt view(longExcerpt(), document::NoteFontStyle::serif, 13, 3, true);
  view.resize(100, 100);  // narrow enough that every item wraps
  view.show();
  const QString narrow = view.displayText().text;
  // The view is visible now, so this resize reaches it at once. With room for whole items on a
  // line, three lines hold more text than before.
  view.resize(2000, 100);
  EXPECT_EQ(view.availableWidth(), 2000);
  EXPECT_NE(view.displayText().text, narrow);
}

}  // namespace
}  // namespace pallimer
