/*
 * A timer advances a step counter and asks for a repaint, and painting derives each spoke's
 * opacity from its distance behind that step. The show and hide events start and stop the timer,
 * so a hidden indicator causes no wakeups and resumes at the step it had reached.
 */
#include "ui/toolkit/busy_indicator.h"

#include <QPainter>

namespace pallimer {
namespace {

constexpr int kSpokes = 12;
// Twelve steps of 80 ms make one turn in 960 ms.
constexpr int kStepMilliseconds = 80;

}  // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(kStepMilliseconds);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % kSpokes;
    update();
  });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = std::min(width(), height()) / 2.0;
  painter.translate(width() / 2.0, height() / 2.0);
  QColor colour = palette().color(QPalette::WindowText);
  QPen pen(colour, std::max(1.5, radius / 5), Qt::SolidLine, Qt::RoundCap);
  for (int spoke = 0; spoke < kSpokes; ++spoke) {
    // The spoke at the current step is opaque; the ones behind it fade.
    const int age = (step_ - spoke + kSpokes) % kSpokes;
    // At step 2, spoke 11 has age 3 and alpha 0.8125; the oldest, age 11, still keeps 0.3125.
    colour.setAlphaF(1.0 - 0.75 * age / kSpokes);
    pen.setColor(colour);
    painter.setPen(pen);
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
    painter.rotate(360.0 / kSpokes);
  }
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace pallimer

#include "moc_busy_indicator.cpp"
