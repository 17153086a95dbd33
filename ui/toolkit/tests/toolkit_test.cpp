/*
 * Checks the toolkit's small text, colour, style and drawing helpers against fixed values. The
 * drawing tests render without a window, into a pixmap or an image, and judge the result by its
 * pixels. The motion test is the one that changes state shared by the whole process, the
 * application style, and it puts that back before it ends.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProxyStyle>
#include <QPainter>

#include "ui/toolkit/colors.h"
#include "ui/toolkit/floating_glass.h"
#include "ui/toolkit/plural_text.h"
#include "ui/toolkit/reduce_motion.h"
#include "ui/toolkit/symbol_icon.h"

namespace pallimer::toolkit {
namespace {

TEST(Toolkit, NotePageIsOneFixedColour) {
  EXPECT_EQ(notePage(), QColor::fromRgb(245, 244, 242));
  EXPECT_EQ(notePage().alpha(), 255);
}

// A style that gives widget animations no duration turns motion off; the default style keeps it on.
class StillStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* data) const override {
    if (hint == QStyle::SH_Widget_Animation_Duration) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

TEST(Toolkit, MotionIsReducedOnlyWhenTheStyleGivesAnimationsNoTime) {
  EXPECT_FALSE(platformReducesMotion());
  QStyle* original = QApplication::style();
  // The name is copied before the swap because setStyle deletes the application's old style, which
  // leaves the original pointer dangling; the style is later made anew from this name.
  const QString name = original->name();
  QApplication::setStyle(new StillStyle);
  EXPECT_TRUE(platformReducesMotion());
  QApplication::setStyle(name);
  EXPECT_FALSE(platformReducesMotion());
}

TEST(Toolkit, CountedNounsAgreeWithTheirCount) {
  // Only a count of exactly 1 is singular, so 0 and -1 take the plural; digits are not grouped.
  const std::vector<std::pair<std::int64_t, QString>> cases = {
      {0, "0 words"}, {1, "1 word"}, {2, "2 words"}, {-1, "-1 words"}, {1000000, "1000000 words"}};
  for (const auto& [count, expected] : cases) EXPECT_EQ(countedNoun(count, "word"), expected) << count;
  EXPECT_EQ(countedNoun(1, "hour"), "1 hour");
  EXPECT_EQ(countedNoun(3, "day"), "3 days");
}

TEST(Toolkit, EveryBundledSymbolDrawsInItsColour) {
  for (const char* name : {"magnifyingglass", "xmark.circle.fill", "note.text", "archivebox",
                           "exclamationmark.triangle.fill", "square.and.arrow.up", "square.and.arrow.down"}) {
    const QPixmap pixmap = symbolPixmap(name, 24, QColor(255, 0, 0));
    ASSERT_FALSE(pixmap.isNull()) << name;
    const QImage image = pixmap.toImage();
    int red = 0;
    int other = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // pixelColor gives the colour with alpha divided out, so a half-covered edge pixel still
        // reads as full red and counts as red; only fully transparent pixels are skipped.
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 0) continue;
        (c.red() > 200 && c.green() < 30 && c.blue() < 30 ? red : other)++;
      }
    }
    EXPECT_GT(red, 20) << name;
    EXPECT_EQ(other, 0) << name;
    EXPECT_FALSE(symbolIcon(name).isNull()) << name;
  }
  EXPECT_TRUE(symbolPixmap("no.such.symbol", 24, Qt::black).isNull());
  EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
}

TEST(Toolkit, FloatingGlassIsATranslucentCapsule) {
  QImage image(100, 28, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintFloatingGlass(painter, QRectF(0, 0, 100, 28));
  painter.end();
  const QColor centre = image.pixelColor(50, 14);
  EXPECT_EQ(centre.red(), 255);
  EXPECT_GT(centre.alpha(), 0);
  EXPECT_LT(centre.alpha(), 255);
  // With ends of radius 14, the middle of pixel (0, 0) lies about 19 pixels from the end's centre
  // at (14, 14), so the fill must not reach it.
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // outside the round end
  EXPECT_EQ(image.pixelColor(99, 27).alpha(), 0);
}

}  // namespace
}  // namespace pallimer::toolkit
