// The Edit menu's standard items (Undo, Redo, Cut, Copy, Paste, Select All) act on the focused
// widget when it owns that operation: the block text view (its own undo stack and cut), a line
// edit, a text edit, or a label whose text can be selected (Copy and Select All). Any other focus,
// the note list among them, owns none of them: the item does nothing there.
#pragma once

#include <QWidget>

namespace pallimer {

enum class EditCommand { undo, redo, cut, copy, paste, selectAll };

// Runs `command` on `focus` when it owns it.
void performEditCommand(QWidget* focus, EditCommand command);

// Whether `focus` owns `command` and can carry it out now (something to undo, a selection to copy,
// text to paste into an editable field): the item's enabled state.
bool canPerformEditCommand(const QWidget* focus, EditCommand command);

}  // namespace pallimer
