/*
 * Restyles the push buttons found at any depth under a container at the moment of the call; a
 * button added later keeps its own look.
 */
#include "ui/settings/action_button_style.h"

#include <QPushButton>

#include "ui/toolkit/text_styles.h"

namespace pallimer {

void ActionButtonStyle::apply(QWidget& content) {
  for (QPushButton* button : content.findChildren<QPushButton*>()) {
    button->setFont(toolkit::systemFont(kTextSize));
    button->setFixedHeight(kHeight);
    button->setFlat(false);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
  }
}

}  // namespace pallimer
