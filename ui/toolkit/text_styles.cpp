/*
 * Makes system fonts at a given pixel size and recolours a widget's text through its palette.
 */
#include "ui/toolkit/text_styles.h"

#include <QFontDatabase>
#include <QPalette>

#include "ui/toolkit/colors.h"

namespace pallimer::toolkit {
namespace {

constexpr int kCaptionPixelSize = 10;

// Works on a copy of the widget's palette, so its other colours stay. Labels read WindowText, text
// fields Text and buttons ButtonText, so all three are set.
void setTextColor(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget.setPalette(palette);
}

}  // namespace

QFont systemFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(pixelSize);
  return font;
}

QFont captionFont() { return systemFont(kCaptionPixelSize); }

void setSecondaryText(QWidget& widget) { setTextColor(widget, secondaryText()); }
void setTertiaryText(QWidget& widget) { setTextColor(widget, tertiaryText()); }

}  // namespace pallimer::toolkit
