// The small window shown while recovery work runs: titled "Pallimer Recovery", 380 by 95, a busy
// indicator beside the message. It never takes focus and blocks nothing; a dialog shown meanwhile
// comes in front of it.
#pragma once

#include <QLabel>
#include <QWidget>

#include "ui/toolkit/busy_indicator.h"

namespace pallimer {

class RecoveryProgressPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{380, 95};
  static constexpr QRect kLabelGeometry{55, 37, 305, 22};
  static constexpr QRect kIndicatorGeometry{20, 40, 20, 20};

  explicit RecoveryProgressPanel(const QString& message);

  // Centred on the screen, in front, without taking focus.
  void present();

  QLabel& label() const { return *label_; }
  BusyIndicator& indicator() const { return *indicator_; }

 private:
  QLabel* label_;
  BusyIndicator* indicator_;
};

}  // namespace pallimer
