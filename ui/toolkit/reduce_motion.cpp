#include "ui/toolkit/reduce_motion.h"

#include <QApplication>
#include <QStyle>

namespace pallimer::toolkit {

// Qt hands the theme's UI-effects hint on only as QApplication's effect flags, where a theme that
// says nothing reads the same as one that turns effects off; the style's duration tells them apart.
bool platformReducesMotion() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  return QApplication::style()->styleHint(QStyle::SH_Widget_Animation_Duration) == 0;
}

}  // namespace pallimer::toolkit
