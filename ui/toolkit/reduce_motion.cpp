#include "ui/toolkit/reduce_motion.h"

#include <QApplication>

namespace pallimer::toolkit {

bool platformReducesMotion() {
  if (QApplication::instance() == nullptr) return false;
  return !QApplication::isEffectEnabled(Qt::UI_General);
}

}  // namespace pallimer::toolkit
