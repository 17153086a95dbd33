// Where new windows first appear: centred over the window they were opened from and kept on screen.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include "ui/toolkit/window_placement.h"

namespace pallimer::toolkit {
namespace {

TEST(WindowPlacement, AFrameIsCentredOnItsAnchorAndKeptInsideTheAvailableArea) {
  const QRect available(0, 30, 1000, 700);  // a panel along the top
  struct Case {
    const char* what;
    QSize size;
    QRect anchor;
    QPoint origin;
  };
  const Case cases[] = {
      {"centred over the anchor", {200, 100}, {100, 130, 600, 400}, {300, 280}},
      {"centred on the whole area", {400, 300}, available, {300, 230}},
      {"pushed back from the right and bottom edges", {400, 300}, {800, 600, 200, 130}, {600, 430}},
      {"pushed back from the left and top edges", {400, 300}, {-100, 0, 100, 50}, {0, 30}},
      {"larger than the area: its top-left corner on it", {1280, 720}, {0, 30, 300, 200}, {0, 30}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(centredFrameOrigin(c.size, c.anchor, available), c.origin) << c.what;
  }
}

TEST(WindowPlacement, ANewWindowOpensOverTheWindowItWasOpenedFrom) {
  QWidget parent;
  parent.setGeometry(40, 50, 600, 400);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QWidget window;
  window.resize(200, 100);
  placeOver(window, &parent);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Within the frame's margins, which are known only once the window shows.
  const QPoint margins = window.geometry().topLeft() - window.frameGeometry().topLeft();
  EXPECT_LE((window.frameGeometry().center() - parent.frameGeometry().center()).manhattanLength(),
            margins.manhattanLength());

  QWidget alone;
  alone.resize(200, 100);
  placeOver(alone, nullptr);
  EXPECT_EQ(alone.frameGeometry().center(), alone.screen()->availableGeometry().center());
}

}  // namespace
}  // namespace pallimer::toolkit
