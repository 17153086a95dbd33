/*
 * Checks the split pane in two layers: first the plain arithmetic that turns a fraction or a drag
 * into widths, then the widget that places two panes and a divider and reports a new fraction
 * during a drag. The widget tests share a shown pane whose sizes give whole numbers, 1203 wide
 * with 1200 left beside the 3 pixel divider, and record each fraction it emits. A drag is a press,
 * one or more moves and a release.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <cmath>

#include "ui/notes_window/split_pane.h"

namespace pallimer {
namespace {

TEST(SplitPaneGeometry, LeadingWidthTable) {
  const SplitPaneGeometry geometry;  // both minima 360
  struct Case {
    double width;
    double fraction;
    double expected;
  };
  // The divider's 3 comes off first, so 1203 leaves 1200 and a fraction of 0.5 gives 600. Each
  // pane then keeps at least 360: 0.9 asks for 1080 but gets 1200 - 360 = 840, and 0.3 of 997 is
  // raised to 360. At 600 both minima cannot fit, so 597 is halved to 298.5 whatever the fraction.
  // Widths of 3 or less give 0, and NaN gives the minimum.
  const std::vector<Case> cases = {
      {1203, 0.5, 600},     {1203, 0.9, 840},   {1000, 0.3, 360},    {600, 0.1, 298.5}, {600, 0.9, 298.5},
      {723, 0.5, 360},      {3, 0.5, 0},        {0, 0.5, 0},         {-10, 0.5, 0},     {1203, -2, 360},
      {1203, 7, 840},       {1203, NAN, 360},   {1203, 1.0 / 3, 400},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(geometry.leadingWidth(c.width, c.fraction, false), c.expected) << c.width << " " << c.fraction;
  }
  // With the trailing pane collapsed there is no divider to take off, so the leading pane gets the
  // full 1203.
  EXPECT_DOUBLE_EQ(geometry.leadingWidth(1203, 0.5, true), 1203);
}

TEST(SplitPaneGeometry, DragClampsAndDividesByTheAvailableWidth) {
  const SplitPaneGeometry geometry;
  // The arguments are the container's width, the leading width at the start and the distance
  // dragged: (400 + 50) / 1200 = 0.375. The next two stop at 840 / 1200 and 360 / 1200.
  EXPECT_DOUBLE_EQ(*geometry.draggedFraction(1203, 400, 50), 0.375);
  EXPECT_DOUBLE_EQ(*geometry.draggedFraction(1203, 400, 1000), 0.7);
  EXPECT_DOUBLE_EQ(*geometry.draggedFraction(1203, 400, -1000), 0.3);
  // A width of 3 leaves nothing beside the divider to divide by, so there is no fraction at all.
  EXPECT_FALSE(geometry.draggedFraction(3, 0, 50).has_value());
}

// Mouse events at global positions: the divider moves under the pointer while it is dragged, so
// positions relative to it would drift.
void send(QWidget& target, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
  // The local position is worked out from where the target stands at this moment, while the global
  // one is passed on unchanged.
  QMouseEvent event(type, target.mapFromGlobal(QPointF(global)), QPointF(global), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&target, &event);
}
void press(QWidget& target, QPoint global) { send(target, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton); }
// By Qt's convention a move names no button of its own and lists the held one. The release below
// is the reverse: it names the button and lists none as held.
void moveTo(QWidget& target, QPoint global) { send(target, QEvent::MouseMove, global, Qt::NoButton, Qt::LeftButton); }
void release(QWidget& target, QPoint global) { send(target, QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton); }

// Connects the recorder last, so that the fraction set here and the first layout are not among the
// recorded writes. One third of 1200 makes the leading pane 400 wide.
struct ShownSplitPane {
  ShownSplitPane() {
    pane.setLeading(leading);
    pane.setTrailing(trailing);
    pane.setReduceMotion(true);
    pane.setFraction(1.0 / 3);
    pane.resize(1203, 500);
    pane.show();
    QObject::connect(&pane, &SplitPane::fractionChanged, [this](double f) { writes.push_back(f); });
  }
  SplitPane pane;
  QWidget* leading = new QWidget;
  QWidget* trailing = new QWidget;
  std::vector<double> writes;
};

TEST(SplitPane, PlacesPanesAndDividerAndHonoursCollapseFlags) {
  ShownSplitPane shown;
  EXPECT_EQ(shown.leading->geometry(), QRect(0, 0, 400, 500));
  EXPECT_EQ(shown.pane.divider().geometry(), QRect(400, 0, 3, 500));
  // The parts meet without a gap: 400 + 3 + 800 = 1203.
  EXPECT_EQ(shown.trailing->geometry(), QRect(403, 0, 800, 500));
  EXPECT_EQ(shown.pane.divider().accessibleName(), "Pane divider");
  EXPECT_EQ(shown.pane.divider().cursor().shape(), Qt::SplitHCursor);

  shown.pane.setTrailingCollapsed(true);
  EXPECT_EQ(shown.leading->geometry(), QRect(0, 0, 1203, 500));
  EXPECT_FALSE(shown.pane.divider().isVisible());
  EXPECT_FALSE(shown.trailing->isVisible());

  shown.pane.setTrailingCollapsed(false);
  shown.pane.setLeadingCollapsed(true);
  EXPECT_FALSE(shown.leading->isVisible());
  EXPECT_FALSE(shown.pane.divider().isVisible());
  EXPECT_EQ(shown.trailing->geometry(), QRect(0, 0, 1203, 500));

  // Both flags are now set, and neither one wins: nothing is shown.
  shown.pane.setTrailingCollapsed(true);
  EXPECT_FALSE(shown.leading->isVisible());
  EXPECT_FALSE(shown.trailing->isVisible());
  EXPECT_FALSE(shown.pane.divider().isVisible());
  EXPECT_TRUE(shown.writes.empty());  // layout never writes the fraction
}

// As the window does when it leaves the archive: both panes replaced, one after the other. Only the
// new panes show, in the old panes' places.
TEST(SplitPane, ReplacedPanesLeaveTheScreen) {
  ShownSplitPane shown;
  QWidget* oldLeading = shown.leading;
  QWidget* oldTrailing = shown.trailing;
  auto* leading = new QWidget;
  auto* trailing = new QWidget;
  shown.pane.setLeading(leading);
  shown.pane.setTrailing(trailing);
  EXPECT_FALSE(oldLeading->isVisible());
  EXPECT_FALSE(oldTrailing->isVisible());
  EXPECT_TRUE(leading->isVisible());
  EXPECT_TRUE(trailing->isVisible());
  EXPECT_EQ(trailing->geometry(), QRect(403, 0, 800, 500));
  // Asks which widget lies on top at a point in the trailing half, which would also catch an old
  // pane left covering the new one.
  EXPECT_EQ(shown.pane.childAt(QPoint(800, 250)), trailing);
}

TEST(SplitPane, DragWritesEveryMoveClampedAndTheReleaseNothing) {
  struct Case {
    int move;
    double fraction;
  };
  for (const Case c : {Case{50, 0.375}, Case{1000, 0.7}, Case{-1000, 0.3}}) {
    ShownSplitPane shown;
    PaneDivider& divider = shown.pane.divider();
    // Taken once, before the divider moves. Every later position is counted from this point on the
    // screen.
    const QPoint start = divider.mapToGlobal(QPoint(1, 250));
    press(divider, start);
    // Goes half the way first, so that the drag has two moves and must write exactly twice.
    moveTo(divider, start + QPoint(c.move / 2, 0));
    EXPECT_TRUE(divider.isDragging());
    EXPECT_DOUBLE_EQ(divider.lineWidth(), 3);
    moveTo(divider, start + QPoint(c.move, 0));
    ASSERT_EQ(shown.writes.size(), 2u) << c.move;
    EXPECT_DOUBLE_EQ(shown.writes.back(), c.fraction) << c.move;
    EXPECT_DOUBLE_EQ(shown.pane.fraction(), c.fraction);
    release(divider, start + QPoint(c.move, 0));
    EXPECT_EQ(shown.writes.size(), 2u) << "the release wrote";
    EXPECT_FALSE(divider.isDragging());
    EXPECT_DOUBLE_EQ(divider.lineWidth(), 1);
    // The pane on screen follows the fraction: 0.375 of 1200 makes it 450 wide.
    EXPECT_EQ(shown.leading->width(), std::lround(c.fraction * 1200));
  }
}

TEST(SplitPane, ADragIsRecognisedAfterOnePixelAndKeepsItsOrigin) {
  ShownSplitPane shown;
  PaneDivider& divider = shown.pane.divider();
  const QPoint start = divider.mapToGlobal(QPoint(1, 10));
  press(divider, start);
  moveTo(divider, start);  // no movement yet
  EXPECT_TRUE(shown.writes.empty());
  EXPECT_FALSE(divider.isDragging());
  // The first reported change is already far away: the origin is still the width shown before.
  moveTo(divider, start + QPoint(300, 0));
  ASSERT_EQ(shown.writes.size(), 1u);
  // The width of 400 at the press plus 300, over 1200.
  EXPECT_DOUBLE_EQ(shown.writes[0], 700.0 / 1200);
  moveTo(divider, start + QPoint(100, 0));
  // Counted from the press again: 400 + 100 = 500. Adding to the width of the last move would give
  // 800.
  EXPECT_DOUBLE_EQ(shown.writes.back(), 500.0 / 1200);
  release(divider, start + QPoint(100, 0));
}

TEST(SplitPane, TheHitStripIsTheThreePixelDivider) {
  ShownSplitPane shown;
  EXPECT_EQ(shown.pane.childAt(399, 100), shown.leading);
  for (int x : {400, 401, 402}) EXPECT_EQ(shown.pane.childAt(x, 100), &shown.pane.divider()) << x;
  EXPECT_EQ(shown.pane.childAt(403, 100), shown.trailing);
}

TEST(SplitPane, TheDividerLookAnimatesUnlessMotionIsReduced) {
  ShownSplitPane shown;
  // The shared pane starts with reduced motion, where the look changes at once, so the animation
  // has to be switched on here.
  shown.pane.setReduceMotion(false);
  PaneDivider& divider = shown.pane.divider();
  QTest::mousePress(&divider, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
  QTest::mouseMove(&divider, QPoint(20, 10));
  EXPECT_LT(divider.lookProgress(), 1.0);  // still on its way
  // Runs the event loop until the animation arrives, for one second at most. The line is darker
  // while dragged, 0.35 against 0.52 at rest.
  EXPECT_TRUE(QTest::qWaitFor([&] { return divider.lookProgress() == 1.0; }, 1000));
  EXPECT_EQ(divider.lineColor(), QColor::fromRgbF(0.35, 0.35, 0.35));
  QTest::mouseRelease(&divider, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
  EXPECT_TRUE(QTest::qWaitFor([&] { return divider.lookProgress() == 0.0; }, 1000));
  EXPECT_EQ(divider.lineColor(), QColor::fromRgbF(0.52, 0.52, 0.52));
}

TEST(SplitPane, ANarrowContainerMakesTheDragDoNothing) {
  ShownSplitPane shown;
  // The divider takes up all 3 pixels, so no move yields a fraction. The divider then neither
  // writes nor counts as dragged.
  shown.pane.resize(3, 100);
  EXPECT_EQ(shown.leading->width(), 0);
  PaneDivider& divider = shown.pane.divider();
  QTest::mousePress(&divider, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
  QTest::mouseMove(&divider, QPoint(50, 10));
  EXPECT_TRUE(shown.writes.empty());
  EXPECT_FALSE(divider.isDragging());
  QTest::mouseRelease(&divider, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
}

}  // namespace
}  // namespace pallimer
