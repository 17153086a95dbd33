/*
 * Carries out a standard edit command on whatever widget has the focus, and tells whether that
 * command could run now. Both entry points find the widget's kind with the same chain of casts and
 * hand over to a helper for that kind, so each performing helper has a querying counterpart that
 * must agree with it. Nothing is kept between calls: the answers come from the widget and the
 * clipboard at that moment. A focus that matches no cast is left untouched and reported as unable.
 */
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
    // The explicit QTextEdit argument binds copy, paste and select all to the base class's own
    // members, even where the derived view declares the same name.
    default: return performOnText<QTextEdit>(text, command);
  }
}

// A label whose text can be selected (the archive preview's) offers only Copy and Select All.
void performOnSelectableLabel(QLabel& label, EditCommand command) {
  // With nothing selected the clipboard keeps what it had instead of being emptied.
  if (command == EditCommand::copy && label.hasSelectedText()) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(label.selectedText());
  } else if (command == EditCommand::selectAll) {
    label.setSelection(0, static_cast<int>(label.text().size()));
  }
}

bool isSelectable(const QLabel& label) {
  // Either flag is enough: a label selectable only by mouse or only by keyboard counts.
  return label.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

bool clipboardHasText() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard && !clipboard->text().isEmpty();
}

// What the document-based text widgets (text edit, plain text edit) can do now.
template <typename Text>
bool documentTextCan(const Text& text, EditCommand command) {
  // Paste needs no test of this flag below, since Qt's canPaste already answers false for a
  // read-only widget.
  const bool editable = !text.isReadOnly();
  const bool selected = text.textCursor().hasSelection();
  switch (command) {
    case EditCommand::undo: return editable && text.document()->isUndoAvailable();
    case EditCommand::redo: return editable && text.document()->isRedoAvailable();
    case EditCommand::cut: return editable && selected;
    case EditCommand::copy: return selected;
    case EditCommand::paste: return text.canPaste();
    case EditCommand::selectAll: return true;
  }
  return false;
}

// Undo and redo ask the view, not its document, because performOnBlockText runs them on the view's
// own stack.
bool blockTextCan(const BlockTextView& text, EditCommand command) {
  const bool selected = text.textCursor().hasSelection();
  switch (command) {
    case EditCommand::undo: return text.canUndoNow();
    case EditCommand::redo: return text.canRedoNow();
    case EditCommand::cut: return text.isEditable() && selected;
    case EditCommand::copy: return selected;
    case EditCommand::paste: return text.isEditable() && text.canPaste();
    case EditCommand::selectAll: return true;
  }
  return false;
}

bool lineCan(const QLineEdit& line, EditCommand command) {
  const bool editable = !line.isReadOnly();
  // Qt copies nothing out of a field with masked echo, so selected text in a password field
  // enables neither Cut nor Copy.
  const bool selected = line.hasSelectedText() && line.echoMode() == QLineEdit::Normal;
  switch (command) {
    case EditCommand::undo: return editable && line.isUndoAvailable();
    case EditCommand::redo: return editable && line.isRedoAvailable();
    case EditCommand::cut: return editable && selected;
    case EditCommand::copy: return selected;
    // QLineEdit has no canPaste, so the clipboard is looked at directly.
    case EditCommand::paste: return editable && clipboardHasText();
    case EditCommand::selectAll: return true;
  }
  return false;
}

bool labelCan(const QLabel& label, EditCommand command) {
  return (command == EditCommand::copy && label.hasSelectedText()) || command == EditCommand::selectAll;
}

}  // namespace

void performEditCommand(QWidget* focus, EditCommand command) {
  // The block text view is also a QTextEdit, so it must be tried first; after the QTextEdit cast
  // its own undo and cut would never be reached. A null focus fails every cast and nothing
  // happens.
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

// Keep the order of casts in step with performEditCommand, or a menu item's enabled state would
// describe a different operation from the one that runs.
bool canPerformEditCommand(const QWidget* focus, EditCommand command) {
  if (const auto* blockText = qobject_cast<const BlockTextView*>(focus)) return blockTextCan(*blockText, command);
  if (const auto* line = qobject_cast<const QLineEdit*>(focus)) return lineCan(*line, command);
  if (const auto* text = qobject_cast<const QTextEdit*>(focus)) return documentTextCan(*text, command);
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return documentTextCan(*plain, command);
  if (const auto* label = qobject_cast<const QLabel*>(focus); label && isSelectable(*label)) {
    return labelCan(*label, command);
  }
  return false;
}

}  // namespace pallimer
