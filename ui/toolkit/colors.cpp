/*
 * The two lesser text colours share one RGB value and differ in alpha, so both blend with what
 * lies behind.
 */
#include "ui/toolkit/colors.h"

namespace pallimer::toolkit {

QColor notePage() { return QColor(245, 244, 242); }
QColor secondaryText() { return QColor(60, 60, 67, 153); }
QColor tertiaryText() { return QColor(60, 60, 67, 76); }
QColor errorText() { return QColor(255, 59, 48); }

}  // namespace pallimer::toolkit
