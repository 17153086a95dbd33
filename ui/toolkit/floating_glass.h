// The capsule the floating controls and search fields sit on: a translucent white capsule with a thin
// white edge and a soft shadow below. Painted, not blurred: the platform has no glass material.
#pragma once

#include <QPainter>
#include <QWidget>

namespace pallimer::toolkit {

// Fills and strokes the capsule of `rect` (the stroke, 0.5 wide, lies inside the edge).
void paintFloatingGlass(QPainter& painter, const QRectF& rect);

// A container drawn as the capsule, with the shadow (black 18 %, blur 8, 2 down) as its graphics
// effect. Its owner lays out the children.
class FloatingGlass : public QWidget {
  Q_OBJECT
 public:
  explicit FloatingGlass(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pallimer::toolkit
