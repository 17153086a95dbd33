// The editor's text view: a QTextEdit that shows the rendered document, draws the bullet and checkbox
// markers in the 20-pixel gutter, toggles a checkbox on a click in its marker, exposes checkboxes to
// accessibility, keeps an undo stack of its own and marks composition and pasting for its coordinator.
//
// The base class never edits the text. Every key, cut, paste, drop, context-menu action and committed
// input-method text becomes a request to the coordinator, which applies it to the edit model and
// renders the result back. Only an input method's preedit is shown by the base class on its own.
#pragma once

#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>
#include <QUndoStack>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "block_paragraph.h"

class QAccessibleInterface;

namespace pallimer {

class BlockEditorCoordinator;
class BlockCheckboxAccessible;
class LayoutPacer;

inline constexpr qreal kMarkerX = 2;         // from the text's left edge
inline constexpr qreal kMarkerSize = 18;     // width, and the least height, of a marker box
inline constexpr qreal kMarkerFontSize = 14;

class BlockTextView : public QTextEdit {
  Q_OBJECT
 public:
  explicit BlockTextView(QWidget* parent = nullptr);
  ~BlockTextView() override;

  void setEditorCoordinator(BlockEditorCoordinator* coordinator);
  BlockEditorCoordinator* editorCoordinator() const;

  // One command per edit-model record; undoing it undoes that record.
  QUndoStack& editorUndoStack() { return undoStack_; }

  const std::vector<blockediting::BlockParagraph>& paragraphs() const { return paragraphs_; }
  std::vector<blockediting::BlockParagraph>& mutableParagraphs() { return paragraphs_; }

  bool isEditable() const { return !isReadOnly(); }
  void setEditable(bool editable);

  bool isComposing() const { return isComposing_; }
  bool hasMarkedText() const { return !preedit_.isEmpty(); }
  bool isInsertingText() const { return isInsertingText_; }
  bool isPasting() const { return isPasting_; }

  // The shown text, read from the blocks (line feeds between lines), never through toPlainText(),
  // which would turn U+00A0 into a space.
  std::u16string text() const;
  blockediting::TextRange selectionRange() const;
  // Placed at once where the text is laid out; further down, once the layout gets there (see
  // layout_pacer.h), and at once before any input.
  void setSelectionRange(blockediting::TextRange range);
  // Lets the caret go before the whole text is replaced; the next selection places it again.
  void releaseCursor();

  // The marker box of a paragraph in viewport coordinates; none without a block for it.
  std::optional<QRectF> markerRect(const blockediting::BlockParagraph& paragraph) const;
  // One element per checkbox line, in text order; kept per container while the checkbox exists.
  std::vector<QAccessibleInterface*> checkboxAccessibleElements();

  // The user's undo and redo, refused while composing or read-only.
  bool canUndoNow() const;
  bool canRedoNow() const;
  void undoEdit();
  void redoEdit();
  void cutSelection();
  void deleteSelection();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  QMimeData* createMimeDataFromSelection() const override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool returnsToTimeline(const QKeyEvent* event) const;
  bool handleEditingKey(QKeyEvent* event);
  // A deletion the model's backward delete declined: the selection, or the span a scratch cursor
  // covers when moved from the caret.
  void deleteByMoving(QTextCursor::MoveOperation move);
  void insertTyped(const QString& text);
  void requestEdit(blockediting::TextRange range, const QString& replacement);
  void drawMarkers(const QRect& dirty);
  void placeSelection(blockediting::TextRange range);
  // Lays out what is left and places a waiting selection now.
  void settleLayout();
  void dropPendingSelection();

  QPointer<BlockEditorCoordinator> editorCoordinator_;
  QUndoStack undoStack_;
  std::vector<blockediting::BlockParagraph> paragraphs_;
  std::map<blockediting::Uuid, BlockCheckboxAccessible*> checkboxElements_;
  bool isComposing_ = false;
  bool isInsertingText_ = false;
  bool isPasting_ = false;
  QString preedit_;
  LayoutPacer* layoutPacer_;
  std::optional<blockediting::TextRange> pendingSelection_;
  bool placingSelection_ = false;
};

}  // namespace pallimer
