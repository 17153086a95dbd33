/*
 * A text edit that does not change its own text for ordinary input: keys, pastes and deletions
 * become a range and a replacement sent to the coordinator, which renders the result back.
 * Input-method composition is the exception, where the base class alters the text first and the
 * coordinator reconciles the model afterwards. The paragraph list, indexed by block number, drives
 * the painted markers, the clicks on checkboxes and their accessible elements. Selections in text
 * not laid out yet are held as pending, so user input first settles the layout before it is acted
 * on.
 */
#include "ui/block_editor/block_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <set>

#include "ui/block_editor/block_checkbox_accessible.h"
#include "ui/block_editor/block_editor_coordinator.h"
#include "ui/block_editor/editor_scopes.h"
#include "ui/block_editor/layout_pacer.h"

namespace pallimer {

using blockediting::BlockParagraph;
using blockediting::SemanticBlockKind;
using blockediting::TextRange;

namespace {

bool hasMarker(const BlockParagraph& paragraph) {
  return paragraph.kind == SemanticBlockKind::bullet || paragraph.kind == SemanticBlockKind::checkbox;
}

// Painted over the gutter and never part of the text, so it takes up no offset and is not copied.
// A checkbox without a checked state counts as unchecked.
QString markerGlyph(const BlockParagraph& paragraph) {
  if (paragraph.kind == SemanticBlockKind::bullet) return QStringLiteral("\u2022");
  return paragraph.checked.value_or(false) ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB");
}

// Works on whole code points, so a surrogate pair is judged as one character. A single control
// character, such as the U+0008 that Backspace may carry, rejects the whole text.
bool isPrintable(const QString& text) {
  if (text.isEmpty()) return false;
  for (const char32_t scalar : text.toUcs4()) {
    if (QChar::category(scalar) == QChar::Other_Control) return false;
  }
  return true;
}

// The keypad modifier is left out on purpose of the comparison: Enter on the keypad carries it and
// must still count as a plain key.
constexpr Qt::KeyboardModifiers kCommandModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

std::optional<SlashMenuKey> slashMenuKeyOf(const QKeyEvent& event) {
  if (event.modifiers() & kCommandModifiers) return std::nullopt;
  switch (event.key()) {
    case Qt::Key_Up: return SlashMenuKey::moveUp;
    case Qt::Key_Down: return SlashMenuKey::moveDown;
    case Qt::Key_Return:
    case Qt::Key_Enter: return SlashMenuKey::insertNewline;
    case Qt::Key_Tab: return SlashMenuKey::insertTab;
    case Qt::Key_Escape: return SlashMenuKey::cancelOperation;
    default: return std::nullopt;
  }
}

}  // namespace

BlockTextView::BlockTextView(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  // Undo and redo run through undoStack_; the document's own history would record every rendering
  // as if it were an edit.
  document()->setUndoRedoEnabled(false);
  document()->setDocumentMargin(0);
  layoutPacer_ = new LayoutPacer(*document(), this);
  // The caret moved by anything else (a select-all from a menu) is where the user wants it now.
  connect(this, &QTextEdit::cursorPositionChanged, this, &BlockTextView::dropPendingSelection);
  connect(this, &QTextEdit::selectionChanged, this, &BlockTextView::dropPendingSelection);
  installCheckboxAccessibility();
}

BlockTextView::~BlockTextView() {
  // A registered interface belongs to Qt's accessibility cache, so it is removed through its id
  // instead of being deleted directly.
  for (const auto& entry : checkboxElements_) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(entry.second));
}

void BlockTextView::setEditorCoordinator(BlockEditorCoordinator* coordinator) { editorCoordinator_ = coordinator; }

BlockEditorCoordinator* BlockTextView::editorCoordinator() const { return editorCoordinator_.data(); }

void BlockTextView::setEditable(bool editable) {
  if (!editable && (isComposing_ || hasMarkedText())) {
    // A read-only view takes no more input-method events, so a composition under way is dropped
    // here rather than left open for good.
    QInputMethodEvent clear;
    // An empty event takes the preedit out of the layout. It goes straight to the base class,
    // because this class's own handler would report the end of the composition to the coordinator
    // as a commit.
    QTextEdit::inputMethodEvent(&clear);
    isComposing_ = false;
    preedit_.clear();
  }
  setReadOnly(!editable);
  // A read-only note still takes keyboard selection and caret moves.
  setTextInteractionFlags(editable ? Qt::TextEditorInteraction
                                   : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Joins the blocks with "\n", which stands where the document counts its block separator, so
// offsets in the result are also cursor positions: blocks "ab" and "c" give "ab\nc", with "c" at 3
// in both. Preedit text is not included. The whole text is rebuilt at each call, so the cost grows
// with the note.
std::u16string BlockTextView::text() const {
  QString joined;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (block != document()->begin()) joined += QLatin1Char('\n');
    joined += block.text();
  }
  return toU16(joined);
}

TextRange BlockTextView::selectionRange() const {
  // While a selection waits for the layout, the real cursor stands at 0; an edit made from that
  // position would land at the start of the text.
  if (pendingSelection_) return *pendingSelection_;
  const QTextCursor cursor = textCursor();
  return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

// A selection in text not laid out yet waits for the layout to get there: placed at once, it would
// have everything before it laid out now (the end of a megabyte just pasted). Meanwhile the caret
// waits at the start, which is laid out first.
void BlockTextView::setSelectionRange(TextRange range) {
  layoutPacer_->follow();
  // An earlier wait is given up before a new range is set, so that its callback cannot put an
  // outdated selection back later.
  layoutPacer_->forget();
  pendingSelection_.reset();
  if (layoutPacer_->laidOutTo(static_cast<int>(range.end()))) {
    placeSelection(range);
    return;
  }
  // Stored before the caret is moved to 0: selectionRange() then answers with the intended range,
  // and the flag raised in placeSelection() keeps that move from dropping it.
  pendingSelection_ = range;
  placeSelection(TextRange::caret(0));
  layoutPacer_->whenLaidOutTo(static_cast<int>(range.end()), [this, range] {
    pendingSelection_.reset();
    placeSelection(range);
  });
}

// The cursor signals also fire for the view's own placements; placingSelection_ tells those apart
// from a move by the user, which cancels the waiting selection.
void BlockTextView::dropPendingSelection() {
  if (placingSelection_ || !pendingSelection_) return;
  pendingSelection_.reset();
  layoutPacer_->forget();
}

// The anchor goes to the start and the caret to the end, so a range placed here always runs
// forward. The range must lie inside the document, since Qt does not move a cursor to a position
// out of range.
void BlockTextView::placeSelection(TextRange range) {
  FlagScope placing(placingSelection_);
  QTextCursor cursor(document());
  cursor.setPosition(static_cast<int>(range.location));
  if (range.length > 0) cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

void BlockTextView::settleLayout() { layoutPacer_->finish(); }

// Text inserted where the caret is carries the caret to its end, and the next placement repaints
// where the caret was: at the end of a text not laid out yet, that would lay it all out at once.
void BlockTextView::releaseCursor() {
  FlagScope placing(placingSelection_);
  // Setting a cursor can scroll the view, so the scroll position is saved and put back.
  const int scrolled = verticalScrollBar()->value();
  setTextCursor(QTextCursor());
  verticalScrollBar()->setValue(scrolled);
}

// The marker's box in viewport coordinates, beside the first line of the paragraph's block. With
// the block's top at 120, its first line at 0 and the view scrolled by 100, the box starts at 20.
// A block without a laid-out line has no box, which callers must expect.
std::optional<QRectF> BlockTextView::markerRect(const BlockParagraph& paragraph) const {
  const QTextBlock block = document()->findBlock(static_cast<int>(paragraph.range.location));
  if (!block.isValid()) return std::nullopt;
  const QRectF bounds = document()->documentLayout()->blockBoundingRect(block);
  const QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0) return std::nullopt;
  const QTextLine line = layout->lineAt(0);
  const QPointF origin(document()->documentMargin() - horizontalScrollBar()->value(),
                       -verticalScrollBar()->value());
  return QRectF(origin.x() + kMarkerX, origin.y() + bounds.top() + line.y(), kMarkerSize,
                std::max(line.height(), kMarkerSize));
}

void BlockTextView::paintEvent(QPaintEvent* event) {
  // The base class paints first, so the markers lie on top of its background and text.
  QTextEdit::paintEvent(event);
  drawMarkers(event->rect());
}

void BlockTextView::drawMarkers(const QRect& dirty) {
  if (paragraphs_.empty()) return;
  QPainter painter(viewport());
  QFont font;
  font.setPixelSize(static_cast<int>(kMarkerFontSize));
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::Text));
  // Only the blocks from the top of the dirty area down can meet it.
  QTextBlock block = cursorForPosition(QPoint(0, dirty.top())).block();
  // A box can be taller than its line and reach below it, so the block above the dirty area is
  // tried as well.
  if (block.previous().isValid()) block = block.previous();
  for (; block.isValid(); block = block.next()) {
    // A marker starts no lower than its block's top: below the area, no later block's can meet it.
    const qreal top = document()->documentLayout()->blockBoundingRect(block).top() - verticalScrollBar()->value();
    if (top > dirty.bottom()) break;
    const auto index = static_cast<std::size_t>(block.blockNumber());
    // Blocks and paragraphs need not match in number: a document without containers shows one
    // empty block and has no paragraph.
    if (index >= paragraphs_.size()) break;
    const BlockParagraph& paragraph = paragraphs_[index];
    if (!hasMarker(paragraph)) continue;
    const std::optional<QRectF> box = markerRect(paragraph);
    if (!box || !box->intersects(dirty)) continue;
    painter.drawText(*box, Qt::AlignLeft | Qt::AlignTop, markerGlyph(paragraph));
  }
}

void BlockTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !paragraphs_.empty()) {
    const QPointF point = event->position();
    // A click in the gutter gets the nearest text position, whose block is the one to start from.
    // With block 4 the loop tries 3, 4 and 5; with block 0 it tries 0 and 1.
    const int near = cursorForPosition(point.toPoint()).block().blockNumber();
    // A marker box may reach past its own line, so the lines beside it are tried too.
    for (int index = std::max(0, near - 1); index <= near + 1; ++index) {
      if (static_cast<std::size_t>(index) >= paragraphs_.size()) break;
      const BlockParagraph& paragraph = paragraphs_[static_cast<std::size_t>(index)];
      if (paragraph.kind != SemanticBlockKind::checkbox) continue;
      const std::optional<QRectF> box = markerRect(paragraph);
      if (!box || !box->contains(point)) continue;
      // The click is the checkbox's: the caret stays where it was.
      if (editorCoordinator_) editorCoordinator_->toggle(paragraph.containerID);
      event->accept();
      return;
    }
  }
  QTextEdit::mousePressEvent(event);
}

// Keeps one element per checkbox container, so assistive technology meets the same object after
// each rendering. Elements whose container is gone are deleted first; the rest are brought up to
// date and returned in the order of the text.
std::vector<QAccessibleInterface*> BlockTextView::checkboxAccessibleElements() {
  std::set<blockediting::Uuid> present;
  for (const BlockParagraph& paragraph : paragraphs_) {
    if (paragraph.kind == SemanticBlockKind::checkbox) present.insert(paragraph.containerID);
  }
  for (auto entry = checkboxElements_.begin(); entry != checkboxElements_.end();) {
    if (present.contains(entry->first)) {
      ++entry;
      continue;
    }
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(entry->second));
    entry = checkboxElements_.erase(entry);
  }

  std::vector<QAccessibleInterface*> elements;
  for (const BlockParagraph& paragraph : paragraphs_) {
    if (paragraph.kind != SemanticBlockKind::checkbox) continue;
    // A reference into the map: a new container starts with a null entry, which the creation below
    // fills in place.
    BlockCheckboxAccessible*& element = checkboxElements_[paragraph.containerID];
    if (!element) {
      element = new BlockCheckboxAccessible(this);
      QAccessible::registerAccessibleInterface(element);
    }
    element->setLabel(paragraph.text.empty() ? QStringLiteral("Checkbox")
                                             : QString::fromUtf16(paragraph.text.data(), static_cast<qsizetype>(paragraph.text.size())));
    element->setChecked(paragraph.checked.value_or(false));
    element->setEnabled(isEditable());
    // A paragraph not laid out yet has no box; its element then keeps the rectangle it had.
    if (const std::optional<QRectF> box = markerRect(paragraph)) {
      element->setScreenRect(QRect(viewport()->mapToGlobal(box->topLeft().toPoint()), box->size().toSize()));
    }
    // The action holds the container's id, not a paragraph index, so it still finds its checkbox
    // after lines are added or removed above it.
    element->setToggle([view = QPointer<BlockTextView>(this), id = paragraph.containerID] {
      if (view && view->editorCoordinator_) view->editorCoordinator_->toggle(id);
    });
    elements.push_back(element);
  }
  return elements;
}

bool BlockTextView::returnsToTimeline(const QKeyEvent* event) const {
  return event->key() == Qt::Key_Left && isEditable() && !(event->modifiers() & kCommandModifiers) &&
         selectionRange() == TextRange{} && !hasMarkedText() && !isComposing_;
}

// The order matters: an open slash menu comes first, so Return picks a command instead of breaking
// the line, then the step back to the timeline, then the editing keys. What is left, such as caret
// movement and copying, goes to the base class.
void BlockTextView::keyPressEvent(QKeyEvent* event) {
  BlockEditorCoordinator* coordinator = editorCoordinator_.data();
  if (coordinator && coordinator->slashMenu().range && !hasMarkedText() && !isComposing_) {
    const std::optional<SlashMenuKey> key = slashMenuKeyOf(*event);
    if (key && coordinator->slashMenuKey(*key)) {
      event->accept();
      return;
    }
  }
  if (returnsToTimeline(event)) {
    if (coordinator && coordinator->callbacks().onReturnToTimeline) coordinator->callbacks().onReturnToTimeline();
    event->accept();
    return;
  }
  if (isEditable() && handleEditingKey(event)) {
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

// Returns whether the key was an editing key, even if it changed nothing, such as Delete at the
// end of the text. Passing such a key on would let the base class change the document without the
// model.
bool BlockTextView::handleEditingKey(QKeyEvent* event) {
  if (event->matches(QKeySequence::Undo)) {
    undoEdit();
  } else if (event->matches(QKeySequence::Redo)) {
    redoEdit();
  } else if (event->matches(QKeySequence::Cut)) {
    cutSelection();
  } else if (event->matches(QKeySequence::Paste)) {
    paste();
  } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    // The coordinator may treat Backspace specially; only when it declines is the selection or the
    // previous character deleted.
    if (!editorCoordinator_ || !editorCoordinator_->deleteBackward()) deleteByMoving(QTextCursor::PreviousCharacter);
  } else if (event->matches(QKeySequence::Delete)) {
    deleteByMoving(QTextCursor::NextCharacter);
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    deleteByMoving(QTextCursor::PreviousWord);
  } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
    deleteByMoving(QTextCursor::NextWord);
  } else if (event->matches(QKeySequence::DeleteEndOfLine)) {
    deleteByMoving(QTextCursor::EndOfLine);
  } else if (event->matches(QKeySequence::InsertParagraphSeparator) || event->matches(QKeySequence::InsertLineSeparator)) {
    insertTyped(QStringLiteral("\n"));
  } else if (event->key() == Qt::Key_Tab && !(event->modifiers() & kCommandModifiers)) {
    // Tab needs its own branch because its character is a control character, which isPrintable()
    // rejects.
    insertTyped(QStringLiteral("\t"));
  } else if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && isPrintable(event->text())) {
    insertTyped(event->text());
  } else {
    return false;
  }
  return true;
}

// Moves a copy of the cursor, so the visible caret stays put until the edit is rendered. An
// existing selection is deleted whatever the move; with the caret after "hello wor", PreviousWord
// gives the range {6, 3}. At either end of the text the move selects nothing and no edit is sent.
void BlockTextView::deleteByMoving(QTextCursor::MoveOperation move) {
  QTextCursor scratch = textCursor();
  if (!scratch.hasSelection()) scratch.movePosition(move, QTextCursor::KeepAnchor);
  if (!scratch.hasSelection()) return;
  requestEdit({scratch.selectionStart(), scratch.selectionEnd() - scratch.selectionStart()}, QString());
}

void BlockTextView::insertTyped(const QString& text) {
  // The edit runs inside this call, so the flag marks exactly this one as typed and drops again on
  // return.
  FlagScope inserting(isInsertingText_);
  requestEdit(selectionRange(), text);
}

void BlockTextView::requestEdit(TextRange range, const QString& replacement) {
  if (editorCoordinator_) editorCoordinator_->edit(range, toU16(replacement));
}

void BlockTextView::inputMethodEvent(QInputMethodEvent* event) {
  if (!isEditable()) {
    event->ignore();
    return;
  }
  // A commit without any preedit is plain typing.
  if (!isComposing_ && event->preeditString().isEmpty() && event->replacementLength() == 0) {
    if (!event->commitString().isEmpty()) insertTyped(event->commitString());
    event->accept();
    return;
  }
  // A QPointer, because the calls below can reach the owner, and the coordinator may be gone
  // before the last one.
  QPointer<BlockEditorCoordinator> coordinator = editorCoordinator_;
  // Called before the base class touches the text, while it still matches what the coordinator
  // last rendered.
  if (!isComposing_ && coordinator) coordinator->beginComposition();
  isComposing_ = true;
  // The base class shows the preedit and puts a commit string into the text by itself; the
  // coordinator reconciles the model with the text once the composition ends.
  QTextEdit::inputMethodEvent(event);
  preedit_ = event->preeditString();
  // An empty preedit ends the composition. If it comes with a commit string, the base class has
  // already inserted that text and it is passed on; a cancelled composition has neither and passes
  // nullopt.
  if (preedit_.isEmpty()) {
    // Cleared before commitComposition(), so that whatever it calls finds the composition over.
    isComposing_ = false;
    std::optional<std::u16string> committed;
    if (!event->commitString().isEmpty()) committed = toU16(event->commitString());
    if (coordinator) coordinator->commitComposition(true, committed);
  }
  if (coordinator) coordinator->refreshFormatting();
}

bool BlockTextView::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

// Both paste and drop arrive here. The slash menu closes first, so pasted text is not followed as
// part of its query, and only the plain text is used.
void BlockTextView::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  if (editorCoordinator_) editorCoordinator_->closeSlashMenu();
  FlagScope pasting(isPasting_);
  requestEdit(selectionRange(), source->text());
}

// Taken from text() instead of the base class's rich fragment, so a copy carries plain text with
// "\n" between lines and no fonts or margins.
QMimeData* BlockTextView::createMimeDataFromSelection() const {
  const TextRange range = selectionRange();
  const std::u16string shown = text();
  auto* data = new QMimeData;
  data->setText(QString::fromUtf16(shown.data() + range.location, static_cast<qsizetype>(range.length)));
  return data;
}

void BlockTextView::dropEvent(QDropEvent* event) {
  // A drop inserts a copy: moving would have the base class remove the dragged text by itself.
  event->setDropAction(Qt::CopyAction);
  QTextEdit::dropEvent(event);
}

// During a composition the view holds text the model has not received yet, so an undo step would
// be applied to a text it does not fit.
bool BlockTextView::canUndoNow() const {
  return isEditable() && !isComposing_ && !hasMarkedText() && undoStack_.canUndo();
}

bool BlockTextView::canRedoNow() const {
  return isEditable() && !isComposing_ && !hasMarkedText() && undoStack_.canRedo();
}

void BlockTextView::undoEdit() {
  if (canUndoNow()) undoStack_.undo();
}

void BlockTextView::redoEdit() {
  if (canRedoNow()) undoStack_.redo();
}

void BlockTextView::cutSelection() {
  // A pending selection exists only in selectionRange(), while textCursor() stands at 0 with
  // nothing selected; without settling first, a cut would find nothing to cut.
  settleLayout();
  if (!isEditable() || !textCursor().hasSelection()) return;
  copy();
  deleteSelection();
}

void BlockTextView::deleteSelection() {
  settleLayout();
  if (isEditable() && textCursor().hasSelection()) requestEdit(selectionRange(), QString());
}

// Replaces the base class's menu, whose actions would bypass the coordinator and undoStack_. The
// enabled states are those at opening; undo, redo, cut and delete check again when they run.
void BlockTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  const bool selected = textCursor().hasSelection();
  menu.addAction(tr("Undo"), this, &BlockTextView::undoEdit)->setEnabled(canUndoNow());
  menu.addAction(tr("Redo"), this, &BlockTextView::redoEdit)->setEnabled(canRedoNow());
  menu.addSeparator();
  menu.addAction(tr("Cut"), this, &BlockTextView::cutSelection)->setEnabled(isEditable() && selected);
  menu.addAction(tr("Copy"), this, &BlockTextView::copy)->setEnabled(selected);
  menu.addAction(tr("Paste"), this, &BlockTextView::paste)->setEnabled(isEditable() && canPaste());
  menu.addAction(tr("Delete"), this, &BlockTextView::deleteSelection)->setEnabled(isEditable() && selected);
  menu.addSeparator();
  menu.addAction(tr("Select All"), this, &BlockTextView::selectAll);
  menu.exec(event->globalPos());
}

void BlockTextView::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  if (editorCoordinator_) editorCoordinator_->focusChanged(true, event->reason());
}

void BlockTextView::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  if (editorCoordinator_) editorCoordinator_->focusChanged(false, event->reason());
}

void BlockTextView::showEvent(QShowEvent* event) {
  QTextEdit::showEvent(event);
  if (!editorCoordinator_) return;
  editorCoordinator_->windowChanged();
  editorCoordinator_->requestFocus();
}

bool BlockTextView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::Drop:
      settleLayout();  // what the user does next acts on the final caret and layout
      break;
    default: break;
  }
  if (event->type() == QEvent::ShortcutOverride && editorCoordinator_ && editorCoordinator_->slashMenu().range) {
    // The open slash menu takes its keys before any shortcut of the window.
    if (slashMenuKeyOf(*static_cast<QKeyEvent*>(event))) {
      // Accepting the override makes Qt deliver the key as a normal key press instead of a
      // shortcut, and keyPressEvent() then hands it to the menu.
      event->accept();
      return true;
    }
  }
  // A new parent can mean a new top-level window, and the observers would otherwise stay on the
  // old one.
  if (event->type() == QEvent::ParentChange && editorCoordinator_) editorCoordinator_->windowChanged();
  return QTextEdit::event(event);
}

}  // namespace pallimer

#include "moc_block_text_view.cpp"
