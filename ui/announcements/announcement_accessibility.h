// What assistive technology hears of the announcement sheet beyond Qt's defaults: the title as a
// heading, and the decorative symbol not at all.
#pragma once

#include <QLabel>
#include <QWidget>

namespace pallimer {

void announceAsHeading(QLabel& label);
void hideFromAccessibility(QWidget& widget);

}  // namespace pallimer
