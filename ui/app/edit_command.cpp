#include "ui/app/edit_command.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ui/block_editor/block_text_view.h"

namespace pallimer {
namespace {

// The operations the Qt text widgets share under the same names.
template <typename Text>
void performOnText(Text& text, EditCommand command) {
  switch (command) {
    case EditCommand::undo: return text.undo();
    case EditCommand::redo: return text.redo();
    case EditCommand::cut: return text.cut();
    case EditCommand::copy: return text.copy();
    case EditCommand::paste: return text.paste();
    case EditCommand::selectAll: return text.selectAll();
  }
}

// The block text view keeps its own undo stack and turns a cut into an edit of its model.
void performOnBlockText(BlockTextView& text, EditCommand command) {
  switch (command) {
    case EditCommand::undo: return text.undoEdit();
    case EditCommand::redo: return text.redoEdit();
    case EditCommand::cut: return text.cutSelection();
    default: return performOnText<QTextEdit>(text, command);
  }
}

// A label whose text can be selected (the archive preview's) offers only Copy and Select All.
void performOnSelectableLabel(QLabel& label, EditCommand command) {
  if (command == EditCommand::copy && label.hasSelectedText()) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(label.selectedText());
  } else if (command == EditCommand::selectAll) {
    label.setSelection(0, static_cast<int>(label.text().size()));
  }
}

bool isSelectable(const QLabel& label) {
  return label.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

}  // namespace

void performEditCommand(QWidget* focus, EditCommand command) {
  if (auto* blockText = qobject_cast<BlockTextView*>(focus)) {
    performOnBlockText(*blockText, command);
  } else if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    performOnText(*line, command);
  } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
    performOnText(*text, command);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
    performOnText(*plain, command);
  } else if (auto* label = qobject_cast<QLabel*>(focus); label && isSelectable(*label)) {
    performOnSelectableLabel(*label, command);
  }
}

}  // namespace pallimer
