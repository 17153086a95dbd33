/*
 * Stacks rows edge to edge on a hand-painted rounded panel and draws the thin lines that separate
 * them; a row added to the card becomes its child through the layout.
 */
#include "ui/settings/settings_card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pallimer {
namespace {

constexpr qreal kCornerRadius = 8;
const QColor kDividerColor(0, 0, 0, 26);

}  // namespace

SettingsCard::SettingsCard(QWidget* parent) : QWidget(parent) {
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
}

void SettingsCard::addRow(QWidget* row) { rows_->addWidget(row); }

void SettingsCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(card, Qt::white);
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(1);
}

// Just the two insets, 24 pixels, so a divider hardly influences the width of its card.
QSize SettingsDivider::sizeHint() const { return QSize(2 * kInset, 1); }

// Both end points are drawn, hence the extra 1: at a width of 300 the line runs from 12 to 287 and
// leaves 12 pixels free on either side.
QLine SettingsDivider::line() const { return QLine(kInset, 0, width() - kInset - 1, 0); }

void SettingsDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(kDividerColor);
  painter.drawLine(line());
}

}  // namespace pallimer

#include "moc_settings_card.cpp"
