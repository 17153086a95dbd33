/*
 * Builds a palette from two base colours, overrides single roles with fixed ones, and sets it on
 * the application together with the style.
 */
#include "ui/toolkit/light_palette.h"

#include <QStyleFactory>

#include "ui/toolkit/colors.h"

namespace pallimer::toolkit {

QPalette lightPalette() {
  // This constructor derives the roles not set below, such as the bevel shades, from the button
  // and window colours.
  QPalette palette(QColor(236, 236, 236), notePage());
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::ButtonText, Qt::black);
  palette.setColor(QPalette::PlaceholderText, secondaryText());
  palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, Qt::white);
  palette.setColor(QPalette::ToolTipText, Qt::black);
  palette.setColor(QPalette::Link, QColor(0, 122, 255));
  // The calls above name no colour group and so write all of them; the disabled colours must come
  // after, or they would be overwritten.
  palette.setColor(QPalette::Disabled, QPalette::Text, tertiaryText());
  palette.setColor(QPalette::Disabled, QPalette::WindowText, tertiaryText());
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, tertiaryText());
  return palette;
}

void applyLightFusionLook(QApplication& application) {
  // The application takes ownership of the style.
  application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  application.setPalette(lightPalette());
}

}  // namespace pallimer::toolkit
