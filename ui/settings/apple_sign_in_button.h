// The Sign in with Apple button of the account pane, drawn like the platform's own: a black rounded
// rectangle (radius 6) with "Sign in with Apple" in white, 30 pixels high and 200 wide unless its
// layout gives it another width. We ship no Apple logo, so the text stands alone. It knows nothing
// of accounts: the pane connects `clicked` and enables or disables it.
#pragma once

#include <QPushButton>

namespace pallimer {

class AppleSignInButton : public QPushButton {
  Q_OBJECT
 public:
  static constexpr int kHeight = 30;
  static constexpr int kDefaultWidth = 200;
  static constexpr qreal kCornerRadius = 6;

  explicit AppleSignInButton(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pallimer
