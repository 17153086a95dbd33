#include "ui/settings/settings_row.h"

#include <QPainter>
#include <cmath>

#include "ui/toolkit/colors.h"
#include "ui/toolkit/symbol_icon.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kGlyphSize = 10;

}  // namespace

SettingsRow::SettingsRow(const QString& title, std::optional<QString> value, Accessory accessory, QWidget* parent)
    : QAbstractButton(parent), value_(std::move(value)), accessory_(accessory) {
  setText(title);
  setFont(toolkit::systemFont(kTextSize));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  updateAccessibleName();
}

void SettingsRow::setValue(std::optional<QString> value) {
  if (value == value_) return;
  value_ = std::move(value);
  updateAccessibleName();
  updateGeometry();
  update();
}

void SettingsRow::updateAccessibleName() {
  setAccessibleName(value_ ? text() + QStringLiteral(", ") + *value_ : text());
}

QString SettingsRow::accessorySymbol() const {
  switch (accessory_) {
    case Accessory::pushes: return QStringLiteral("chevron.right");
    case Accessory::opensAway: return QStringLiteral("arrow.up.right");
    case Accessory::none: return {};
  }
  return {};
}

// Whole pixels up: a text measured a fraction short would be elided where it is drawn.
int SettingsRow::textWidth(const QString& text) const {
  return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text)));
}

int SettingsRow::valueWidth() const { return value_ ? textWidth(*value_) : 0; }

int SettingsRow::accessoryWidth() const { return accessory_ == Accessory::none ? 0 : kGlyphSize; }

QRect SettingsRow::accessoryRect() const {
  const int width = accessoryWidth();
  return QRect(this->width() - kPaddingX - width, kPaddingY, width, height() - 2 * kPaddingY);
}

// The room left of the glyph, less what always stands between title and value: the spacing on
// both sides of the spacer and the spacer's own minimum.
int SettingsRow::textRoom() const {
  const int right = accessoryWidth() > 0 ? accessoryRect().left() - kSpacing : width() - kPaddingX;
  const int between = value_ ? 2 * kSpacing + kMinimumGap : 0;
  return std::max(0, right - kPaddingX - between);
}

// Title and value both whole when they fit; else each keeps what the other leaves, at least half.
int SettingsRow::valueShare() const {
  if (!value_) return 0;
  const int room = textRoom();
  const int title = textWidth(text());
  if (title + valueWidth() <= room) return valueWidth();
  return std::min(valueWidth(), std::max(room / 2, room - title));
}

QRect SettingsRow::valueRect() const {
  const int right = accessoryWidth() > 0 ? accessoryRect().left() - kSpacing : width() - kPaddingX;
  const int width = valueShare();
  return QRect(right - width, kPaddingY, width, height() - 2 * kPaddingY);
}

QRect SettingsRow::titleRect() const {
  return QRect(kPaddingX, kPaddingY, textRoom() - valueShare(), height() - 2 * kPaddingY);
}

QSize SettingsRow::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = 2 * kPaddingX + textWidth(text()) + kSpacing + kMinimumGap + kSpacing;
  if (value_) width += valueWidth() + kSpacing;
  width += accessoryWidth();
  return QSize(width, metrics.height() + 2 * kPaddingY);
}

QSize SettingsRow::minimumSizeHint() const { return QSize(2 * kPaddingX, sizeHint().height()); }

void SettingsRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  // The palette's colour for the row's state, so a disabled row reads as one.
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text(), Qt::ElideRight, titleRect().width()));
  if (value_) {
    painter.setPen(toolkit::secondaryText());
    painter.drawText(valueRect(), Qt::AlignRight | Qt::AlignVCenter,
                     metrics.elidedText(*value_, Qt::ElideLeft, valueRect().width()));
  }
  if (accessory_ != Accessory::none) {
    const QRect glyph = accessoryRect();
    painter.drawPixmap(glyph.left(), glyph.center().y() - kGlyphSize / 2,
                       toolkit::symbolPixmap(accessorySymbol(), kGlyphSize, toolkit::tertiaryText(), devicePixelRatioF()));
  }
}

}  // namespace pallimer

#include "moc_settings_row.cpp"
