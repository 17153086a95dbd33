#include "ui/block_editor/block_editor_coordinator.h"

#include <QApplication>
#include <QChar>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QUndoCommand>
#include <algorithm>

#include "composition_diff.h"
#include "ui/block_editor/block_editor_session.h"
#include "ui/block_editor/editor_scopes.h"
#include "ui/block_editor/block_rendering.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/block_editor/layout_pacer.h"
#include "utf16_text.h"

namespace pallimer {

using blockediting::BlockEditChange;
using blockediting::BlockEditModel;
using blockediting::BlockParagraph;
using blockediting::SemanticBlockKind;
using blockediting::SemanticDocument;
using blockediting::TextRange;

namespace {

// One edit-model record on the view's undo stack. Pushing runs redo() at once; that first run is
// the edit that was just made, so it is skipped.
class ModelRecordCommand : public QUndoCommand {
 public:
  explicit ModelRecordCommand(BlockEditorCoordinator* coordinator) : coordinator_(coordinator) {}
  void undo() override {
    if (coordinator_) coordinator_->history(true);
  }
  void redo() override {
    if (std::exchange(first_, false)) return;
    if (coordinator_) coordinator_->history(false);
  }

 private:
  QPointer<BlockEditorCoordinator> coordinator_;
  bool first_ = true;
};

std::u16string plainText(const SemanticDocument& document) { return blockediting::utf16::fromUtf8(document.plainText()); }

std::int64_t plainLength(const SemanticDocument& document) {
  return blockediting::utf16::lengthOfUtf8(document.plainText());
}

bool isWhitespace(char16_t unit) { return QChar(unit).isSpace(); }

// The model's text as the view shows it, so that characters the view substitutes compare equal.
std::u16string displayed(const std::u16string& text) { return toU16(displayText(text)); }

AnalyticsBlockKind analyticsKind(SemanticBlockKind kind) {
  switch (kind) {
    case SemanticBlockKind::text: return AnalyticsBlockKind::text;
    case SemanticBlockKind::heading: return AnalyticsBlockKind::heading;
    case SemanticBlockKind::bullet: return AnalyticsBlockKind::bullet;
    case SemanticBlockKind::checkbox: return AnalyticsBlockKind::checkbox;
  }
  return AnalyticsBlockKind::text;
}

}  // namespace

BlockEditorCoordinator::BlockEditorCoordinator(BlockEditorInput input, BlockEditorSession* session,
                                               BlockEditorCallbacks callbacks, QObject* parent)
    : QObject(parent), input_(std::move(input)), session_(session), callbacks_(std::move(callbacks)) {
  if (auto made = BlockEditModel::make(input_.document)) model_.emplace(std::move(*made));
}

BlockEditorCoordinator::~BlockEditorCoordinator() { detach(); }

void BlockEditorCoordinator::attach(BlockTextView* view) {
  textView_ = view;
  if (session_) session_->setTextView(view);
  view->setEditorCoordinator(this);
  connect(view, &QTextEdit::cursorPositionChanged, this, &BlockEditorCoordinator::selectionDidChange);
  connect(view, &QTextEdit::selectionChanged, this, &BlockEditorCoordinator::selectionDidChange);
  connect(view->document(), &QTextDocument::contentsChanged, this, &BlockEditorCoordinator::textDidChange);
  render(input_.document, TextRange::caret(input_.isFocused ? plainLength(input_.document) : 0));
  requestFocus();
}

void BlockEditorCoordinator::update(BlockEditorInput input) {
  const bool focusJustAsked = input.isFocused && !input_.isFocused;
  input_ = std::move(input);
  if (!textView_) return;
  if (session_) session_->setTextView(textView_);

  if (!input_.allowsEditing) {
    textView_->setEditable(false);
    closeSlashMenu();
  } else if (!viewComposing()) {
    textView_->setEditable(model_.has_value() && input_.document.isEditable());
  }

  if (viewComposing()) {
    if (!renderedDocument_ || input_.document != *renderedDocument_) deferredDocument_ = input_.document;
    return;
  }

  if (renderedDocument_ && input_.document == *renderedDocument_) {
    if (renderedStyle_ != input_.fontStyle) render(input_.document, textView_->selectionRange());
    refreshFormatting();
    if (focusJustAsked) requestFocus();
    return;
  }

  // Changed from outside: another note, a restore, a save from elsewhere.
  closeSlashMenu();
  const TextRange selection = textView_->selectionRange();
  if (model_ && input_.document.isEditable()) {
    // A model that cannot take the document must not outlive it: its next edit would publish the
    // previous document's content. Without a model the view stays read-only.
    if (model_->synchronize(input_.document)) model_.reset();
  } else if (auto made = BlockEditModel::make(input_.document)) {
    model_.emplace(std::move(*made));
  } else {
    model_.reset();
  }
  clearUndo();
  deferredDocument_.reset();
  render(input_.document, selection);
  refreshFormatting();
  if (focusJustAsked) requestFocus();
}

void BlockEditorCoordinator::render(const SemanticDocument& document, TextRange selection) {
  if (!textView_) return;
  FlagScope applying(applying_);
  textView_->setEditable(input_.allowsEditing && model_.has_value());
  textView_->releaseCursor();
  textView_->mutableParagraphs() = renderDocument(*textView_->document(), document, input_.fontStyle);
  renderedModelDocument_ = model_ && model_->document() == document;
  finishRender(std::make_shared<const SemanticDocument>(document), selection);
}

void BlockEditorCoordinator::renderChange(BlockEditChange& change, bool undoing) {
  if (!textView_) return;
  const SemanticDocument* shown = renderedDocument_.get();
  const auto& record = change.undoRecord;
  auto index = static_cast<std::size_t>(record.index);
  std::size_t oldCount = undoing ? record.inserted.size() : record.removed.size();
  std::size_t newCount = undoing ? record.removed.size() : record.inserted.size();
  const bool patchable = renderedModelDocument_ && shown && renderedStyle_ == input_.fontStyle &&
                         !shown->containers.empty() && !change.document.containers.empty() &&
                         index + oldCount <= shown->containers.size() &&
                         shown->containers.size() - oldCount + newCount == change.document.containers.size();
  if (!patchable) {
    render(change.document, change.selection);
    return;
  }
  // Lines are replaced between runs of at least one container on either side: widen a one-sided
  // patch by the container before it (or after it, at the start).
  if (oldCount == 0 || newCount == 0) {
    if (index > 0) --index;
    ++oldCount;
    ++newCount;
  }
  std::size_t firstLine = 0;
  for (std::size_t i = 0; i < index; ++i) firstLine += blockediting::lineCount(shown->containers[i]);
  std::vector<BlockParagraph>& paragraphs = textView_->mutableParagraphs();
  const blockediting::ChangedParagraphs changed =
      blockediting::replaceParagraphs(paragraphs, firstLine, std::span(shown->containers).subspan(index, oldCount),
                                      std::span(change.document.containers).subspan(index, newCount));
  std::int64_t insertedUnits = 0;
  for (std::size_t i = changed.first; i < changed.first + changed.inserted; ++i) insertedUnits += paragraphs[i].range.length;
  if (insertedUnits > LayoutPacer::kAtOnce) {
    // Lines replaced in place are laid out at once; rendered whole, a big paste or the undo of a big
    // deletion is laid out a step per turn.
    render(change.document, change.selection);
    return;
  }

  FlagScope applying(applying_);
  textView_->setEditable(input_.allowsEditing && model_.has_value());
  replaceBlocks(*textView_->document(), static_cast<int>(changed.first), static_cast<int>(changed.removed),
                std::span(paragraphs).subspan(changed.first, changed.inserted), input_.fontStyle);
  renderedModelDocument_ = true;
  finishRender(std::make_shared<const SemanticDocument>(std::move(change.document)), change.selection);
}

void BlockEditorCoordinator::finishRender(std::shared_ptr<const SemanticDocument> document, TextRange selection) {
  FlagScope applying(applying_);
  const std::int64_t length = textView_->document()->characterCount() - 1;
  const std::int64_t location = std::clamp<std::int64_t>(selection.location, 0, length);
  const TextRange shown{location, std::clamp<std::int64_t>(selection.length, 0, length - location)};
  textView_->setSelectionRange(shown);
  if (model_ && renderedModelDocument_ && model_->selection() != shown) model_->setSelection(shown);
  updateTypingAttributes();
  textView_->viewport()->update();
  renderedDocument_ = std::move(document);
  renderedStyle_ = input_.fontStyle;
  refreshFormatting();
}

std::optional<BlockParagraph> BlockEditorCoordinator::paragraph(std::int64_t position) const {
  if (!textView_) return std::nullopt;
  const std::vector<BlockParagraph>& paragraphs = textView_->paragraphs();
  // The first line whose range holds the position, both ends included: a caret at a line's end
  // belongs to that line.
  const auto found = std::lower_bound(paragraphs.begin(), paragraphs.end(), position,
                                      [](const BlockParagraph& p, std::int64_t at) { return p.range.end() < at; });
  if (found == paragraphs.end() || found->range.location > position) return std::nullopt;
  return *found;
}

SemanticBlockKind BlockEditorCoordinator::kindAt(std::int64_t position) const {
  const std::optional<BlockParagraph> found = paragraph(position);
  return found ? found->kind : SemanticBlockKind::text;
}

void BlockEditorCoordinator::updateTypingAttributes() {
  if (!textView_ || textView_->textCursor().hasSelection()) return;  // a format set now would restyle the selection
  const std::optional<BlockParagraph> found = paragraph(textView_->selectionRange().location);
  const BlockFormats formats = found ? blockFormats(found->kind, found->checked, input_.fontStyle)
                                     : blockFormats(SemanticBlockKind::text, std::nullopt, input_.fontStyle);
  textView_->setCurrentCharFormat(formats.characters);
}

// Never on a later turn: keys typed while the main thread was busy arrive together with what asked
// for the focus (a new note, a pane change) and go, one by one, to the widget holding the focus when
// each is delivered.
void BlockEditorCoordinator::requestFocus() {
  if (!input_.isFocused || !input_.allowsEditing || !input_.document.isEditable()) return;
  if (!textView_ || !textView_->isEditable() || !textView_->isVisible()) return;
  if (textView_->window()->focusWidget() != textView_) textView_->setFocus(Qt::OtherFocusReason);
}

void BlockEditorCoordinator::focusChanged(bool focused, Qt::FocusReason reason) {
  QObject::disconnect(menuBarWatch_);
  menuBarHolds_ = !focused && reason == Qt::MenuBarFocusReason;
  if (focused) {
    if (callbacks_.onFocus) callbacks_.onFocus();
  } else if (menuBarHolds_) {
    // The menu bar used from the keyboard gives the focus back when it is done: meanwhile the text
    // keeps its Format items, as when a menu is opened with the mouse. Should the focus go on from
    // the menu bar to another widget, the text has lost it.
    closeSlashMenu();
    menuBarWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (qobject_cast<QMenuBar*>(now) || qobject_cast<QMenu*>(now)) return;
      QObject::disconnect(menuBarWatch_);
      menuBarHolds_ = false;
      if (now != textView_) blurred();
      evaluateFormatting();
    });
  } else {
    blurred();
  }
  // Now, not on the next turn: a Format shortcut typed behind what moved the focus (a new note, a
  // pane change) while the main thread was busy arrives before that turn.
  evaluateFormatting();
}

void BlockEditorCoordinator::blurred() {
  closeSlashMenu();
  QTimer::singleShot(0, this, [this] {
    if (!textView_) return;
    // Back in the text, or only its window lost activation: the view is still its window's focus.
    if (textView_->window()->focusWidget() == textView_) return;
    if (callbacks_.onBlur) callbacks_.onBlur();
  });
}

void BlockEditorCoordinator::refreshFormatting() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshQueued_ = false;
    evaluateFormatting();
  });
}

void BlockEditorCoordinator::evaluateFormatting() {
  if (!textView_) return;
  const bool canFormat = holdsFocus() && textView_->isEditable() && !viewComposing();
  if (session_) session_->setCanFormat(canFormat);
}

bool BlockEditorCoordinator::holdsFocus() const {
  QWidget* focus = textView_->window()->focusWidget();
  return focus == textView_ || (menuBarHolds_ && qobject_cast<QMenuBar*>(focus) != nullptr);
}

bool BlockEditorCoordinator::viewEditable() const { return textView_ && textView_->isEditable(); }

bool BlockEditorCoordinator::viewComposing() const {
  return textView_ && (textView_->isComposing() || textView_->hasMarkedText());
}

std::u16string BlockEditorCoordinator::currentText() const {
  if (model_) return plainText(model_->document());
  return textView_ ? textView_->text() : std::u16string();
}

void BlockEditorCoordinator::clearUndo() {
  if (textView_) textView_->editorUndoStack().clear();
  // An open typing group would let the next keystroke join a record that no undo command covers.
  if (model_) model_->endTypingGroup();
}

BlockEditorCoordinator::SlashEdit BlockEditorCoordinator::slashEditFor(TextRange range, const std::u16string& replacement,
                                                                       bool typed) const {
  SlashEdit edit{range, replacement, typed, std::nullopt};
  if (slashMenu_.range || replacement == u"/") edit.previousText = currentText();
  return edit;
}

void BlockEditorCoordinator::edit(TextRange range, const std::u16string& replacement) {
  if (!textView_ || !input_.allowsEditing || !textView_->isEditable() || viewComposing() || applying_) return;
  // The model checks a new selection against its whole text; an unchanged one needs no telling.
  if (model_ && model_->selection() != textView_->selectionRange()) model_->setSelection(textView_->selectionRange());
  const bool typed = textView_->isInsertingText() && !textView_->isPasting();
  SlashEdit record = slashEditFor(range, replacement, typed);

  if (model_ && typed && replacement == u"/" && record.previousText) {
    const std::u16string& text = *record.previousText;
    const TextRange caret = TextRange::caret(range.location);
    // A slash at a word start opens its own undo record, so the slash command can be taken back alone.
    if (blockediting::SlashMenuState::valid(caret, text) && (range.location == 0 || isWhitespace(text[static_cast<std::size_t>(range.location - 1)]))) {
      model_->endTypingGroup();
    }
  }
  const std::size_t records = model_ ? model_->undoRecords().size() : 0;
  const bool groupTyping = typed && replacement.find(u'\n') == std::u16string::npos;
  std::optional<BlockEditChange> change = model_ ? model_->replace(range, replacement, groupTyping) : std::nullopt;
  if (change) {
    const bool grew = model_->undoRecords().size() > records;
    publish(std::move(*change), grew, std::move(record));
  } else {
    acceptUnchangedEdit(record);
  }
}

void BlockEditorCoordinator::publish(BlockEditChange change, bool registerUndo, std::optional<SlashEdit> edit,
                                     bool undoing) {
  if (!textView_) return;
  if (!edit) closeSlashMenu();
  renderChange(change, undoing);  // placing the selection scrolls it into view
  if (registerUndo) textView_->editorUndoStack().push(new ModelRecordCommand(this));
  const QPointer<BlockEditorCoordinator> self(this);
  const std::shared_ptr<const SemanticDocument> published = renderedDocument_;
  if (callbacks_.onChange) callbacks_.onChange(*published);
  if (!self || !edit) return;
  trackSlashMenu(*edit, change.selection, kindAt(edit->range.location), true);
}

void BlockEditorCoordinator::acceptUnchangedEdit(const SlashEdit& edit) {
  if (!textView_ || !textView_->isEditable() || !model_) return;
  const std::u16string previous = edit.previousText ? *edit.previousText : currentText();
  if (!blockediting::SlashMenuState::valid(edit.range, previous)) return;
  // A refused edit that would have changed the text is dropped: the view keeps the model's text.
  if (previous.compare(static_cast<std::size_t>(edit.range.location), static_cast<std::size_t>(edit.range.length),
                       edit.replacement) != 0) {
    return;
  }
  const TextRange caret = TextRange::caret(edit.range.location + static_cast<std::int64_t>(edit.replacement.size()));
  {
    FlagScope applying(applying_);
    textView_->setSelectionRange(caret);
  }
  model_->setSelection(caret);
  updateTypingAttributes();
  SlashEdit tracked = edit;
  tracked.previousText = previous;
  trackSlashMenu(tracked, caret, kindAt(edit.range.location), false);
}

void BlockEditorCoordinator::history(bool backwards) {
  closeSlashMenu();
  if (!textView_ || viewComposing() || !model_) return;
  std::optional<BlockEditChange> change = backwards ? model_->undo() : model_->redo();
  if (!change) return;
  renderChange(*change, backwards);
  const std::shared_ptr<const SemanticDocument> published = renderedDocument_;
  if (callbacks_.onChange) callbacks_.onChange(*published);
}

void BlockEditorCoordinator::beginComposition() {
  closeSlashMenu();
  if (textView_ && model_) model_->setSelection(textView_->selectionRange());
  refreshFormatting();
}

void BlockEditorCoordinator::commitComposition(bool typed, std::optional<std::u16string> committedText) {
  if (applying_ || !textView_ || viewComposing() || !model_) return;
  const std::u16string old = plainText(model_->document());
  const std::u16string shownOld = displayed(old);
  const std::u16string shown = textView_->text();
  const blockediting::TextReplacement span = blockediting::changedSpan(shownOld, shown);

  const QPointer<BlockEditorCoordinator> self(this);
  if (std::optional<BlockEditChange> change = model_->replace(span.range, span.replacement, false)) {
    deferredDocument_.reset();  // the committed text wins over an outside document that came meanwhile
    publish(std::move(*change), true, SlashEdit{span.range, span.replacement, typed, old});
  } else if (!deferredDocument_) {
    if (shown == shownOld) {
      if (typed && committedText) acceptUnchangedEdit({model_->selection(), *committedText, typed, old});
    } else {
      render(model_->document(), textView_->selectionRange());
    }
  } else {
    const SemanticDocument outside = std::move(*deferredDocument_);
    deferredDocument_.reset();
    if (model_->synchronize(outside)) model_.reset();
    clearUndo();
    render(outside, textView_->selectionRange());
  }
  if (self) refreshFormatting();
}

void BlockEditorCoordinator::textDidChange() {
  if (applying_ || !textView_) return;
  // A change that reached the text outside the edit path and outside a composition: fold it into
  // the model, or put the model's text back.
  if (!viewComposing()) commitComposition(false, std::nullopt);
}

void BlockEditorCoordinator::selectionDidChange() {
  if (applying_ || !textView_ || viewComposing()) return;
  // Both of the view's selection signals come here; the model checks a selection against its whole text.
  if (model_ && model_->selection() != textView_->selectionRange()) model_->setSelection(textView_->selectionRange());
  updateTypingAttributes();
  refreshFormatting();
  revalidateSlashMenu();
}

void BlockEditorCoordinator::toggle(const blockediting::Uuid& containerID) {
  if (!textView_ || !textView_->isEditable() || viewComposing() || !model_) return;
  model_->setSelection(textView_->selectionRange());
  std::optional<BlockEditChange> change = model_->toggleChecked(containerID);
  if (!change) return;
  std::optional<bool> checked;
  for (const auto& container : change->document.containers) {
    if (container.id == containerID) {
      checked = container.checked;
      break;
    }
  }
  const QPointer<BlockEditorCoordinator> self(this);
  publish(std::move(*change), true, std::nullopt);
  if (self && checked && session_) session_->analytics().record(AnalyticsEvent::checkboxToggled(*checked));
}

bool BlockEditorCoordinator::deleteBackward() {
  if (!textView_ || viewComposing()) return false;
  const TextRange selection = textView_->selectionRange();
  if (selection.length != 0) return false;
  if (!model_) return false;
  model_->setSelection(selection);
  const std::int64_t before = plainLength(model_->document());
  std::optional<std::u16string> previous;
  if (slashMenu_.range) previous = currentText();
  const std::size_t records = model_->undoRecords().size();
  std::optional<BlockEditChange> change = model_->deleteBackward(selection.location);
  if (!change) return false;
  const std::int64_t removed = before - plainLength(change->document);
  std::optional<SlashEdit> record;
  if (removed >= 1) record = SlashEdit{{change->selection.location, removed}, u"", false, std::move(previous)};
  const bool grew = model_->undoRecords().size() > records;
  publish(std::move(*change), grew, std::move(record));
  return true;
}

void BlockEditorCoordinator::format(SemanticBlockKind kind) {
  if (!textView_ || !textView_->isEditable() || viewComposing()) return;
  if (!model_) return;
  model_->setSelection(textView_->selectionRange());
  std::optional<BlockEditChange> change = model_->setKind(kind, textView_->selectionRange(), true);
  if (!change) return;
  const std::int64_t location = change->selection.location;
  const QPointer<BlockEditorCoordinator> self(this);
  publish(std::move(*change), true, std::nullopt);
  if (!self) return;
  if (const std::optional<BlockParagraph> found = paragraph(location)) recordBlockKind(found->kind, false);
}

void BlockEditorCoordinator::recordBlockKind(SemanticBlockKind kind, bool fromSlashMenu) {
  if (!session_) return;
  session_->analytics().record(AnalyticsEvent::blockTypeChanged(
      analyticsKind(kind), fromSlashMenu ? AnalyticsBlockSource::slashMenu : AnalyticsBlockSource::formatMenu));
}

}  // namespace pallimer

#include "moc_block_editor_coordinator.cpp"
