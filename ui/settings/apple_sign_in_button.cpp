/*
 * Paints the button entirely by itself, without the widget style, so its disabled, pressed and
 * focused looks exist only because paintEvent() checks for each of them.
 */
#include "ui/settings/apple_sign_in_button.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kButtonTextSize = 13;
// A pressed button lightens a little; a disabled one fades, as the platform's does.
const QColor kPressedFill(56, 56, 56);
constexpr qreal kDisabledOpacity = 0.4;

}  // namespace

AppleSignInButton::AppleSignInButton(QWidget* parent) : QPushButton(tr("Sign in with Apple"), parent) {
  QFont font = toolkit::systemFont(kButtonTextSize);
  font.setWeight(QFont::Medium);
  setFont(font);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

QSize AppleSignInButton::sizeHint() const { return QSize(kDefaultWidth, kHeight); }

QSize AppleSignInButton::minimumSizeHint() const {
  // Leaves 2 * 30 / 3 = 20 pixels beside the text, 10 on each side: a text 120 pixels wide gives a
  // minimum of 140.
  return QSize(QFontMetrics(font()).horizontalAdvance(text()) + 2 * kHeight / 3, kHeight);
}

void AppleSignInButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before anything is drawn, so fill and text fade together.
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(shape, isDown() ? kPressedFill : QColor(Qt::black));
  if (hasFocus()) {
    // The pen is 2 pixels wide and centred on its path; moving the path in by 1 keeps the ring
    // inside the button, and the radius shrinks from 6 to 5 to match.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
  }
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width()));
}

}  // namespace pallimer

#include "moc_apple_sign_in_button.cpp"
