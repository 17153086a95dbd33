/*
 * Lays out two panes around a divider that can be dragged. The divider turns mouse moves into a
 * distance from the press point, the geometry turns that and the width at the drag's start into a
 * fraction, and the split pane stores the fraction, lays out again and emits it. The owner's
 * setters also lay out at once but emit nothing, so a fraction received from the signal can be
 * handed back without a loop. The divider's look hangs on one progress number that the animation
 * moves between 0 and 1.
 */
#include "ui/notes_window/split_pane.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "ui/toolkit/reduce_motion.h"

namespace pallimer {
namespace {

constexpr int kLookDurationMs = 120;
constexpr double kIdleLineWidth = 1;
constexpr double kDraggingLineWidth = 3;
constexpr double kIdleWhite = 0.52;
constexpr double kDraggingWhite = 0.35;
constexpr double kRecognitionDistance = 1;

}  // namespace

PaneDivider::PaneDivider(SplitPane& pane) : QWidget(&pane), pane_(pane) {
  setCursor(Qt::SplitHCursor);
  setAccessibleName(QStringLiteral("Pane divider"));
  lookAnimation_.setDuration(kLookDurationMs);
  lookAnimation_.setEasingCurve(QEasingCurve::OutQuad);
  connect(&lookAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    lookProgress_ = value.toDouble();
    update();
  });
}

double PaneDivider::lineWidth() const {
  // Halfway through the animation the line is 1 + (3 - 1) * 0.5 = 2 wide.
  return kIdleLineWidth + (kDraggingLineWidth - kIdleLineWidth) * lookProgress_;
}

QColor PaneDivider::lineColor() const {
  const double white = kIdleWhite + (kDraggingWhite - kIdleWhite) * lookProgress_;
  return QColor::fromRgbF(white, white, white, 1.0);
}

void PaneDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double width = lineWidth();
  painter.fillRect(QRectF((this->width() - width) / 2, 0, width, height()), lineColor());
}

void PaneDivider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Global coordinates are needed because the divider itself moves during the drag, which would
  // shift positions measured inside it.
  pressGlobal_ = event->globalPosition();
  recognized_ = false;
}

void PaneDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!pressGlobal_) return QWidget::mouseMoveEvent(event);
  const QPointF moved = event->globalPosition() - *pressGlobal_;
  // The distance counts in both directions, but only the horizontal part moves the divider. Once
  // recognized, a drag stays so, even when the pointer comes back to the press point.
  if (!recognized_ && std::hypot(moved.x(), moved.y()) < kRecognitionDistance) return;
  recognized_ = true;
  dragChanged(moved.x());
}

void PaneDivider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressGlobal_) return QWidget::mouseReleaseEvent(event);
  pressGlobal_.reset();
  recognized_ = false;
  endDrag();
}

void PaneDivider::dragChanged(double translation) {
  const double width = pane_.width();
  // A split pane no wider than the divider has nothing to share, so no drag starts and no fraction
  // is written.
  if (!(pane_.geometry().bounds(width).available > 0)) return;
  // The first change fixes the origin at the width shown before the drag, wherever the pointer is.
  if (!dragOrigin_) {
    dragOrigin_ = pane_.leadingWidth();
    showLook(true);
  }
  // The translation is the whole way from the press, not a step since the last move, so clamped
  // moves do not add up. In a pane 1003 wide with an origin of 500, moving 40 right gives 540 /
  // 1000 = 0.54.
  if (const auto fraction = pane_.geometry().draggedFraction(width, *dragOrigin_, translation)) {
    pane_.writeFraction(*fraction);
  }
}

void PaneDivider::endDrag() {
  // A press and release without a recognized move never set an origin, so there is no look to take
  // back.
  if (!dragOrigin_) return;
  dragOrigin_.reset();
  showLook(false);
}

void PaneDivider::showLook(bool dragging) {
  const double target = dragging ? 1.0 : 0.0;
  lookAnimation_.stop();
  if (pane_.reducesMotion()) {
    lookProgress_ = target;
    update();
    return;
  }
  // Starting from the present progress lets a drag that ends during the fade-in turn back without
  // a jump.
  lookAnimation_.setStartValue(lookProgress_);
  lookAnimation_.setEndValue(target);
  lookAnimation_.start();
}

SplitPane::SplitPane(QWidget* parent)
    : QWidget(parent), divider_(new PaneDivider(*this)), reduceMotion_(toolkit::platformReducesMotion()) {}

void SplitPane::setLeading(QWidget* leading) { replacePane(leading_, leading); }

void SplitPane::setTrailing(QWidget* trailing) { replacePane(trailing_, trailing); }

// A pane that is replaced is no longer placed here, so it must not stay on screen over or under its
// successor (showing the other side's panes would show it again otherwise).
void SplitPane::replacePane(QPointer<QWidget>& slot, QWidget* pane) {
  if (slot && slot != pane) slot->hide();
  slot = pane;
  // Qt hides a widget when its parent changes; the layout that follows makes it visible again
  // unless its side is collapsed.
  if (pane) pane->setParent(this);
  layoutPanes();
}

void SplitPane::setFraction(double fraction) {
  fraction_ = fraction;
  layoutPanes();
}

void SplitPane::setLeadingCollapsed(bool collapsed) {
  leadingCollapsed_ = collapsed;
  layoutPanes();
}

void SplitPane::setTrailingCollapsed(bool collapsed) {
  trailingCollapsed_ = collapsed;
  layoutPanes();
}

void SplitPane::setMinimumWidths(double leading, double trailing) {
  geometry_.minimumLeadingWidth = leading;
  geometry_.minimumTrailingWidth = trailing;
  layoutPanes();
}

double SplitPane::leadingWidth() const { return geometry_.leadingWidth(width(), fraction_, trailingCollapsed_); }

void SplitPane::writeFraction(double fraction) {
  fraction_ = fraction;
  // The panes are in place before the signal goes out, so a slot that reads the fraction or the
  // widths finds the new ones.
  layoutPanes();
  emit fractionChanged(fraction);
}

void SplitPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPanes();
}

void SplitPane::layoutPanes() {
  const int h = height();
  // Rounding happens once, and the rest is placed from that pixel, so no gap or overlap appears.
  // At width 1000 and fraction 0.5, 498.5 rounds to 499, the divider takes 499 to 501, and the
  // trailing pane gets 498 from 502 on.
  const int x0 = leadingCollapsed_ ? 0 : static_cast<int>(std::lround(leadingWidth()));
  int x = x0;
  if (leading_) {
    leading_->setVisible(!leadingCollapsed_);
    if (!leadingCollapsed_) leading_->setGeometry(0, 0, x0, h);
  }
  const bool showsDivider = !leadingCollapsed_ && !trailingCollapsed_;
  divider_->setVisible(showsDivider);
  if (showsDivider) {
    divider_->setGeometry(x, 0, static_cast<int>(SplitPaneGeometry::kDividerThickness), h);
    x += static_cast<int>(SplitPaneGeometry::kDividerThickness);
    divider_->raise();
  }
  if (trailing_) {
    trailing_->setVisible(!trailingCollapsed_);
    if (!trailingCollapsed_) trailing_->setGeometry(x, 0, std::max(width() - x, 0), h);
  }
}

}  // namespace pallimer

#include "moc_split_pane.cpp"
