// One look for every button of the account pane's action row: the bordered push button of the
// window's style, in the system font at 13 pixels and one height, never a default button (Return
// belongs to the window, not to "Sign Out"), taking the focus by Tab only so a click leaves none.
#pragma once

#include <QWidget>

namespace pallimer {

struct ActionButtonStyle {
  static constexpr int kTextSize = 13;
  static constexpr int kHeight = 24;

  // Styles every push button inside `content`.
  static void apply(QWidget& content);
};

}  // namespace pallimer
