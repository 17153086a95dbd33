// A small spinning indicator for work of unknown length: twelve spokes, the brightest one moving
// round while the indicator is shown.
#pragma once

#include <QTimer>
#include <QWidget>

namespace pallimer {

class BusyIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit BusyIndicator(QWidget* parent = nullptr);

  bool isAnimating() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

}  // namespace pallimer
