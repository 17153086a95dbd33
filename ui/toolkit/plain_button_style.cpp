/*
 * Intercepts the drawing of tool buttons and paints only their label, from a copy of the option
 * with the interactive states removed. Other controls go to the base style unchanged.
 */
#include "ui/toolkit/plain_button_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionToolButton>

namespace pallimer::toolkit {

// QProxyStyle takes ownership of its base, so it gets a new instance made by name, not the
// application's own style object.
PlainButtonStyle::PlainButtonStyle(QObject* parent)
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {
  setParent(parent);
}

void PlainButtonStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                          const QWidget* widget) const {
  const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option);
  if (control != CC_ToolButton || button == nullptr) {
    return QProxyStyle::drawComplexControl(control, option, painter, widget);
  }
  QStyleOptionToolButton label = *button;
  // No pressed shift, no hover or focus look: only the icon, in its normal or disabled form.
  label.state &= ~(State_Sunken | State_On | State_MouseOver | State_HasFocus | State_AutoRaise);
  label.rect = subControlRect(CC_ToolButton, button, SC_ToolButton, widget);
  painter->save();
  // Read from the original option, since the copy has already lost its sunken flag.
  if (button->state & State_Sunken) painter->setOpacity(kPressedOpacity);
  proxy()->drawControl(CE_ToolButtonLabel, &label, painter, widget);
  painter->restore();
}

}  // namespace pallimer::toolkit

#include "moc_plain_button_style.cpp"
