#include "ui/toolkit/floating_glass.h"

#include <QGraphicsDropShadowEffect>
#include <QPainterPath>

#include "ui/toolkit/blurred_backdrop.h"

namespace pallimer::toolkit {
namespace {

constexpr qreal kStrokeWidth = 0.5;
const QColor kFill(255, 255, 255, 199);
const QColor kStroke(255, 255, 255, 89);
const QColor kShadow(0, 0, 0, 46);
constexpr qreal kShadowBlur = 8;
constexpr qreal kShadowOffsetY = 2;
constexpr int kBackdropBlur = 10;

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
  paintBackdrop(painter);
  paintFloatingGlass(painter, rect());
}

// The blurred picture of what lies beneath, or, for a capsule with nothing beneath it to draw, an
// opaque page: never the crisp content under the translucent fill.
void FloatingGlass::paintBackdrop(QPainter& painter) {
  // Repainted whenever what lies beneath is, which mostly looks as it did: blurred again only when not.
  QImage beneath = backdrop(*this, kBackdropBlur);
  if (beneath != beneath_) {
    blurred_ = blurredBackdrop(beneath, kBackdropBlur);
    beneath_ = std::move(beneath);
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(capsule(rect()));
  if (blurred_.isNull()) {
    painter.fillRect(rect(), Qt::white);
  } else {
    painter.drawImage(QPointF(0, 0), blurred_);
  }
  painter.restore();
}

}  // namespace pallimer::toolkit

#include "moc_floating_glass.cpp"
