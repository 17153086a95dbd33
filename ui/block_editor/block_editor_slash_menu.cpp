// The coordinator's side of the slash menu: when an edit opens, follows or closes it, how the
// selection revalidates it, the keys it takes while open, picking a command, and the window changes
// that move or close its panel.
#include <QChar>
#include <QEvent>
#include <QScrollBar>
#include <QScreen>
#include <QWindow>

#include "ui/block_editor/block_editor_coordinator.h"
#include "ui/block_editor/block_text_view.h"

namespace pallimer {

using blockediting::BlockEditChange;
using blockediting::SemanticBlockKind;
using blockediting::SlashMenuState;
using blockediting::TextRange;

namespace {

// Moves the panel when the window is resized, moved or changes state, and closes the menu when the
// window is deactivated.
class WindowWatcher : public QObject {
 public:
  // The callbacks must outlive nothing but the coordinator: the watcher is its child, and both
  // lambdas it is given check a QPointer before they act.
  WindowWatcher(QObject* parent, std::function<void()> reposition, std::function<void()> dismiss)
      : QObject(parent), reposition_(std::move(reposition)), dismiss_(std::move(dismiss)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::Move:
      case QEvent::WindowStateChange: reposition_(); break;
      case QEvent::WindowDeactivate: dismiss_(); break;
      default: break;
    }
    // False lets the window go on handling the event; the watcher only listens.
    return false;
  }

 private:
  std::function<void()> reposition_;
  std::function<void()> dismiss_;
};

}  // namespace

// Hides the panel directly, not through presentSlashMenu(), which does nothing once the text view
// is gone.
void BlockEditorCoordinator::closeSlashMenu() {
  slashMenu_.close();
  slashPresenter_.hide();
}

// Runs when the text has already changed: previousText holds what was there before the edit,
// currentText() what is there now. Without previousText, or with a selection instead of a caret,
// the menu closes; fromPublish also requires an editable view with no composition under way.
void BlockEditorCoordinator::trackSlashMenu(const SlashEdit& edit, TextRange selection, SemanticBlockKind kind,
                                            bool fromPublish) {
  bool mayShow = selection.length == 0 && edit.previousText.has_value();
  if (fromPublish) mayShow = mayShow && viewEditable() && !viewComposing();
  std::u16string text;
  if (mayShow) {
    text = currentText();
    // The edit's range belongs to the old text and the caret to the new one, so each is checked
    // against its own.
    mayShow = SlashMenuState::valid(edit.range, *edit.previousText) &&
              SlashMenuState::valid(TextRange::caret(selection.location), text);
  }
  if (!mayShow) {
    slashMenu_.close();
    presentSlashMenu();
    return;
  }
  slashMenu_.currentKind = kind;

  const std::int64_t at = edit.range.location;
  const bool opens = edit.typed && edit.replacement == u"/" && selection.location == at + 1 &&
                     SlashMenuState::valid(TextRange::caret(at), text) &&
                     (at == 0 || QChar(text[static_cast<std::size_t>(at - 1)]).isSpace());
  if (opens) {
    slashMenu_.range = TextRange{at, 1};
    slashMenu_.highlightedIndex = 0;
    slashMenu_.filter("");
    presentSlashMenu();
    return;
  }

  // Only typing after the slash, or a deletion inside the query, follows an open menu.
  const bool follows = slashMenu_.range && slashMenu_.range->location < at && (edit.typed || edit.replacement.empty());
  if (!follows) {
    slashMenu_.close();
  } else if (slashMenu_.range->end() < edit.range.end()) {
    slashMenu_.close();
  } else {
    // The range's end moves by as much as the text grew or shrank. With the range {0, 3} over
    // "/he", typing "a" at 3 gives 4, and deleting the "e" gives 2; a caret beyond that bound
    // closes the menu.
    const std::int64_t upperBound = slashMenu_.range->end() + static_cast<std::int64_t>(text.size()) -
                                    static_cast<std::int64_t>(edit.previousText->size());
    if (upperBound >= selection.location) {
      slashMenu_.validate(text, TextRange::caret(selection.location), upperBound);
    } else {
      slashMenu_.close();
    }
  }
  presentSlashMenu();
}

void BlockEditorCoordinator::revalidateSlashMenu() {
  if (slashMenu_.range && textView_) {
    slashMenu_.validate(textView_->text(), textView_->selectionRange(), slashMenu_.range->end());
  }
  presentSlashMenu();
}

void BlockEditorCoordinator::presentSlashMenu() {
  if (!textView_) return;
  if (!slashMenu_.range) {
    slashPresenter_.hide();
    return;
  }
  const bool shown = slashPresenter_.show(slashMenu_, *textView_, [self = QPointer<BlockEditorCoordinator>(this)](SemanticBlockKind kind) {
    if (self) self->pickSlashCommand(kind);
  });
  // A menu whose panel cannot be shown must not stay open, or slashMenuKey() would go on taking
  // keys for it.
  if (!shown) closeSlashMenu();
}

// Returns whether the menu took the key; false leaves it to the view's ordinary handling. Return
// and Tab are taken even when nothing matches, so they insert nothing then.
bool BlockEditorCoordinator::slashMenuKey(SlashMenuKey key) {
  if (!slashMenu_.range || !textView_ || viewComposing()) return false;
  const auto count = static_cast<std::int64_t>(slashMenu_.matches.size());
  switch (key) {
    case SlashMenuKey::moveUp:
    case SlashMenuKey::moveDown:
      // The highlight stops at both ends: with three matches, moving down from index 2 stays at 2.
      // An empty list is skipped because std::clamp must not get an upper bound of -1 below its
      // lower bound of 0.
      if (count > 0) {
        const std::int64_t step = key == SlashMenuKey::moveUp ? -1 : 1;
        slashMenu_.highlightedIndex = std::clamp<std::int64_t>(slashMenu_.highlightedIndex + step, 0, count - 1);
      }
      presentSlashMenu();
      return true;
    case SlashMenuKey::insertNewline:
    case SlashMenuKey::insertTab:
      if (slashMenu_.highlightedIndex >= 0 && slashMenu_.highlightedIndex < count) {
        pickSlashCommand(slashMenu_.matches[static_cast<std::size_t>(slashMenu_.highlightedIndex)].kind);
      }
      return true;
    case SlashMenuKey::cancelOperation:
      closeSlashMenu();
      return true;
  }
  return false;
}

void BlockEditorCoordinator::pickSlashCommand(SemanticBlockKind kind) {
  if (!textView_ || !textView_->isEditable() || viewComposing()) {
    closeSlashMenu();
    return;
  }
  // The text or caret may have changed since the matches were made, so the range is checked again
  // before the command uses it.
  if (slashMenu_.range) slashMenu_.validate(textView_->text(), textView_->selectionRange(), slashMenu_.range->end());
  const bool offered = std::any_of(slashMenu_.matches.begin(), slashMenu_.matches.end(),
                                   [kind](const blockediting::BlockCommand& command) { return command.kind == kind; });
  if (!slashMenu_.range || !offered) {
    closeSlashMenu();
    return;
  }
  const TextRange range = *slashMenu_.range;
  if (model_) model_->setSelection(textView_->selectionRange());
  // Read before the command changes the paragraph, so that choosing the kind it already has is not
  // recorded.
  const std::optional<blockediting::BlockParagraph> before = paragraph(range.location);
  closeSlashMenu();
  if (!model_) return;
  std::optional<BlockEditChange> change = model_->applyBlockCommand(kind, range);
  if (!change) return;
  // publish() hands the document to the owner, whose callback may destroy this coordinator.
  const QPointer<BlockEditorCoordinator> self(this);
  publish(std::move(*change), true, std::nullopt);
  if (self && !(before && before->kind == kind)) recordBlockKind(kind, true);
}

void BlockEditorCoordinator::repositionSlashMenu() {
  QWidget* panel = slashPresenter_.panel();
  if (!textView_ || !panel || !slashMenu_.range) return;
  const std::optional<QRect> frame = slashPresenter_.frame(*textView_, slashMenu_.range->location, panel->size());
  if (!frame) {
    closeSlashMenu();
    return;
  }
  panel->setGeometry(*frame);
  panel->update();
}

void BlockEditorCoordinator::windowChanged() {
  // Both a show and a change of parent lead here, so the old observers go first; otherwise each
  // call would add another event filter and more connections.
  detach();
  if (!textView_) return;
  const auto reposition = [self = QPointer<BlockEditorCoordinator>(this)] {
    if (self) self->repositionSlashMenu();
  };
  menuObservers_.push_back(connect(textView_->verticalScrollBar(), &QScrollBar::valueChanged, this, reposition));
  QWidget* window = textView_->window();
  auto* watcher = new WindowWatcher(this, reposition, [self = QPointer<BlockEditorCoordinator>(this)] {
    if (self) self->closeSlashMenu();
  });
  window->installEventFilter(watcher);
  windowWatcher_ = watcher;
  if (QWindow* handle = window->windowHandle()) {
    menuObservers_.push_back(connect(handle, &QWindow::screenChanged, this, reposition));
  }
  requestFocus();
}

void BlockEditorCoordinator::detach() {
  closeSlashMenu();
  for (const QMetaObject::Connection& observer : menuObservers_) disconnect(observer);
  menuObservers_.clear();
  // Deleting the watcher also takes its event filter off the window, and the QPointer then turns
  // null, so a second detach() deletes nothing.
  delete windowWatcher_.data();
}

}  // namespace pallimer
