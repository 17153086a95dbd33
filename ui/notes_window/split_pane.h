// The notes window's two panes side by side with a 3-pixel divider between them. It places its
// panes itself on every resize (no splitter: the clamping rule is SplitPaneGeometry's), takes the
// fraction and the collapse flags from its owner, and during a drag of the divider writes the new
// fraction on every move through fractionChanged. It persists nothing.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

#include "ui/notes_window/split_pane_geometry.h"

namespace pallimer {

class SplitPane;

// The divider strip: its whole 3-pixel rectangle takes the drag, which starts after 1 pixel of
// movement in global coordinates. Its line is 1 wide and light while idle, 3 wide and darker while a
// drag runs, the change animated over 0.12 s unless motion is reduced.
class PaneDivider : public QWidget {
  Q_OBJECT
 public:
  explicit PaneDivider(SplitPane& pane);

  bool isDragging() const { return dragOrigin_.has_value(); }
  // 0 idle, 1 dragging, in between while the look animates.
  double lookProgress() const { return lookProgress_; }
  double lineWidth() const;
  QColor lineColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void dragChanged(double translation);
  void endDrag();
  void showLook(bool dragging);

  SplitPane& pane_;
  std::optional<QPointF> pressGlobal_;
  bool recognized_ = false;
  std::optional<double> dragOrigin_;
  double lookProgress_ = 0;
  QVariantAnimation lookAnimation_;
};

class SplitPane : public QWidget {
  Q_OBJECT
 public:
  explicit SplitPane(QWidget* parent = nullptr);

  // The panes become children of the split pane; either may be null. The pane replaced is hidden.
  void setLeading(QWidget* leading);
  void setTrailing(QWidget* trailing);

  double fraction() const { return fraction_; }
  void setFraction(double fraction);
  void setLeadingCollapsed(bool collapsed);
  void setTrailingCollapsed(bool collapsed);
  void setMinimumWidths(double leading, double trailing);
  bool reducesMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

  const SplitPaneGeometry& geometry() const { return geometry_; }
  double leadingWidth() const;
  PaneDivider& divider() const { return *divider_; }

 signals:
  // Every write of a drag, each intermediate value included.
  void fractionChanged(double fraction);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class PaneDivider;
  void layoutPanes();
  void replacePane(QPointer<QWidget>& slot, QWidget* pane);
  void writeFraction(double fraction);

  QPointer<QWidget> leading_;
  QPointer<QWidget> trailing_;
  PaneDivider* divider_;
  SplitPaneGeometry geometry_;
  double fraction_ = 0.5;
  bool leadingCollapsed_ = false;
  bool trailingCollapsed_ = false;
  bool reduceMotion_;
};

}  // namespace pallimer
