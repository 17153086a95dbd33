/*
 * Maps four keys to slider actions without touching a scroll bar; the empty result lets a caller
 * tell other keys apart.
 */
#include "ui/toolkit/page_keys.h"

namespace pallimer::toolkit {

std::optional<QAbstractSlider::SliderAction> pageKeyAction(int key) {
  switch (key) {
    case Qt::Key_PageUp: return QAbstractSlider::SliderPageStepSub;
    case Qt::Key_PageDown: return QAbstractSlider::SliderPageStepAdd;
    case Qt::Key_Home: return QAbstractSlider::SliderToMinimum;
    case Qt::Key_End: return QAbstractSlider::SliderToMaximum;
    default: return std::nullopt;
  }
}

}  // namespace pallimer::toolkit
