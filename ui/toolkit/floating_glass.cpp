#include "ui/toolkit/floating_glass.h"

#include <QGraphicsDropShadowEffect>
#include <QPainterPath>

namespace pallimer::toolkit {
namespace {

constexpr qreal kStrokeWidth = 0.5;
const QColor kFill(255, 255, 255, 199);
const QColor kStroke(255, 255, 255, 89);
const QColor kShadow(0, 0, 0, 46);
constexpr qreal kShadowBlur = 8;
constexpr qreal kShadowOffsetY = 2;

QPainterPath capsule(const QRectF& rect) {
  const qreal radius = std::min(rect.width(), rect.height()) / 2;
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

void paintFloatingGlass(QPainter& painter, const QRectF& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(capsule(rect), kFill);
  const qreal inset = kStrokeWidth / 2;
  painter.setPen(QPen(kStroke, kStrokeWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(capsule(rect.adjusted(inset, inset, -inset, -inset)));
  painter.restore();
}

FloatingGlass::FloatingGlass(QWidget* parent) : QWidget(parent) {
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(kShadow);
  shadow->setBlurRadius(kShadowBlur);
  shadow->setOffset(0, kShadowOffsetY);
  setGraphicsEffect(shadow);
}

void FloatingGlass::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFloatingGlass(painter, rect());
}

}  // namespace pallimer::toolkit

#include "moc_floating_glass.cpp"
