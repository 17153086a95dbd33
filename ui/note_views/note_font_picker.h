// The settings control for the note font style: a plain button showing the current style's title
// and an up-and-down chevron in the secondary colour, whose menu lists the styles with the current
// one ticked.
#pragma once

#include <QToolButton>

#include "ui/note_views/note_font_selection.h"

class QActionGroup;

namespace pallimer {

class NoteFontPicker : public QToolButton {
  Q_OBJECT
 public:
  explicit NoteFontPicker(NoteFontSelection& selection, QWidget* parent = nullptr);

 private:
  void showStyle(document::NoteFontStyle style);

  QActionGroup* choices_;
};

}  // namespace pallimer
