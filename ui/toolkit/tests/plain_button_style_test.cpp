// The plain button style on the floating glass capsule: a pressed or hovered button changes only its
// icon, never draws a panel or frame in its square, and a disabled one draws its icon greyed.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QToolButton>

#include "ui/toolkit/floating_glass.h"
#include "ui/toolkit/plain_button_style.h"
#include "ui/toolkit/symbol_icon.h"

namespace pallimer::toolkit {
namespace {

constexpr int kSide = 28;
constexpr int kIcon = 17;

class PlainButton : public ::testing::Test {
 protected:
  PlainButton() {
    capsule.setFixedSize(kSide, kSide);
    button = new QToolButton(&capsule);
    button->setAutoRaise(true);
    button->setFixedSize(kSide, kSide);
    button->setIconSize(QSize(kIcon, kIcon));
    button->setIcon(symbolIcon(QStringLiteral("square.and.pencil"), Qt::black));
    button->setStyle(&style);
    capsule.show();
  }

  // The capsule over a white page.
  QImage picture() {
    const QPixmap capsulePicture = capsule.grab();
    QImage image(capsulePicture.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, capsulePicture);
    return image;
  }
  // The square the icon is drawn in, and its surroundings.
  static QRect iconArea() { return QRect((kSide - kIcon) / 2 - 1, (kSide - kIcon) / 2 - 1, kIcon + 2, kIcon + 2); }
  static int differencesOutsideIcon(const QImage& a, const QImage& b) {
    int differences = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        // The capsule's shadow follows the icon's coverage by a grey level or two.
        differences += !iconArea().contains(x, y) && std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 8;
      }
    }
    return differences;
  }
  static int darkestGrey(const QImage& image) {
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    return darkest;
  }

  PlainButtonStyle style;
  FloatingGlass capsule;
  QToolButton* button;
};

TEST_F(PlainButton, PressedOrHoveredOnlyItsIconChanges) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&capsule));
  const QImage up = picture();
  EXPECT_LT(darkestGrey(up), 60) << "the icon in its own black";

  button->setDown(true);
  const QImage down = picture();
  EXPECT_EQ(differencesOutsideIcon(up, down), 0) << "no panel or frame in the square";
  EXPECT_GT(darkestGrey(down), darkestGrey(up)) << "the icon dimmed";
  button->setDown(false);

  QTest::mouseMove(button, button->rect().center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return button->underMouse(); }));
  EXPECT_EQ(differencesOutsideIcon(up, picture()), 0) << "no hover panel";
}

TEST_F(PlainButton, ADisabledButtonDrawsItsIconGreyed) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&capsule));
  const QImage enabled = picture();
  button->setEnabled(false);
  const QImage disabled = picture();
  EXPECT_EQ(differencesOutsideIcon(enabled, disabled), 0);
  EXPECT_GT(darkestGrey(disabled), darkestGrey(enabled) + 40);
}

}  // namespace
}  // namespace pallimer::toolkit
