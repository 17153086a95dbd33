// The capsule the floating controls and search fields sit on: a translucent white capsule with a thin
// white edge and a soft shadow below. The platform has no glass material: the capsule widget draws a
// blurred picture of what lies beneath it (blurred_backdrop.h) under its translucent fill.
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace pallimer::toolkit {

// Fills and strokes the capsule of `rect` (the stroke, 0.5 wide, lies inside the edge). Drawn over
// content of its own (a preview's page), not over content that scrolls beneath it.
void paintFloatingGlass(QPainter& painter, const QRectF& rect);

// A container drawn as the capsule, with the shadow (black 18 %, blur 8, 2 down) as its graphics
// effect. Its owner lays out the children.
class FloatingGlass : public QWidget {
  Q_OBJECT
 public:
  explicit FloatingGlass(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintBackdrop(QPainter& painter);

  QImage beneath_;  // the last picture of what lies beneath, and that picture blurred
  QImage blurred_;
};

}  // namespace pallimer::toolkit
