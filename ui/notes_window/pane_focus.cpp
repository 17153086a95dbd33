/*
 * Stores a changed value before signalling, so slots read the new one.
 */
#include "ui/notes_window/pane_focus.h"

namespace pallimer {

void PaneFocus::set(std::optional<Pane> value) {
  if (value == value_) return;
  value_ = value;
  emit changed(value);
}

}  // namespace pallimer

#include "moc_pane_focus.cpp"
