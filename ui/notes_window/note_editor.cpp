/*
 * Joins two sources of state, the input handed in from outside and the window's pane focus, into
 * one block editor. A change of either makes editorInput() build a fresh BlockEditorInput, which
 * is passed down whole. Focus travels the other way too: the block editor's callbacks write the
 * pane focus, and its change signal brings the new state back down. The constructor ends in
 * setInput(), so first and later inputs set the visible parts by the same path.
 */
#include "ui/notes_window/note_editor.h"

#include <QFrame>
#include <QVBoxLayout>

#include "ui/toolkit/colors.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kEditorPaddingX = 20;
constexpr int kEditorPaddingTop = 68;
constexpr int kEditorPaddingBottom = 16;
constexpr int kNoticePaddingBottom = 8;

}  // namespace

NoteEditor::NoteEditor(NoteStore& store, PaneFocus& paneFocus, Analytics& analytics, Input input,
                       std::function<void(const document::SemanticDocument&)> onDocumentChange, QWidget* parent)
    : QWidget(parent), paneFocus_(paneFocus), session_(analytics), input_(std::move(input)) {
  BlockEditorCallbacks callbacks;
  callbacks.onChange = std::move(onDocumentChange);
  callbacks.onFocus = [this] {
    if (!retired_ && !paneFocus_.is(Pane::editor)) paneFocus_.set(Pane::editor);
  };
  // Clears the pane focus just when it is still the editor's. After onReturnToTimeline it is
  // already the sidebar's, and the blur that follows must not wipe that.
  callbacks.onBlur = [this] {
    if (!retired_ && paneFocus_.is(Pane::editor)) paneFocus_.set(std::nullopt);
  };
  callbacks.onReturnToTimeline = [this] { paneFocus_.set(Pane::sidebar); };
  editor_ = new BlockEditor(editorInput(), &session_, std::move(callbacks), this);

  notice_ = new QLabel(QStringLiteral("This note contains content this editor cannot change."), this);
  notice_->setFont(toolkit::captionFont());
  toolkit::setSecondaryText(*notice_);
  notice_->setContentsMargins(kEditorPaddingX, 0, kEditorPaddingX, kNoticePaddingBottom);
  divider_ = new QFrame(this);
  static_cast<QFrame*>(divider_)->setFrameShape(QFrame::HLine);
  static_cast<QFrame*>(divider_)->setFrameShadow(QFrame::Plain);
  toolkit::setTertiaryText(*divider_);
  statusBar_ = new StatusBar(store, this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* editorBox = new QVBoxLayout;
  editorBox->setContentsMargins(kEditorPaddingX, kEditorPaddingTop, kEditorPaddingX, kEditorPaddingBottom);
  editorBox->addWidget(editor_);
  column->addLayout(editorBox, 1);
  column->addWidget(notice_);
  column->addWidget(divider_);
  column->addWidget(statusBar_);

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, toolkit::notePage());
  palette.setColor(QPalette::Base, toolkit::notePage());  // the text view's page
  setPalette(palette);
  setAutoFillBackground(true);

  connect(&paneFocus_, &PaneFocus::changed, this, [this] { editor_->setInput(editorInput()); });
  setInput(input_);
}

BlockEditorInput NoteEditor::editorInput() const {
  return {input_.note.document, input_.fontStyle, paneFocus_.is(Pane::editor), input_.allowsEditing};
}

void NoteEditor::retire() {
  // Set before hide(), since hiding can take the keyboard from the text view and run onBlur at
  // once.
  retired_ = true;
  hide();
  deleteLater();
}

void NoteEditor::setInput(Input input) {
  input_ = std::move(input);
  editor_->setInput(editorInput());
  // Depends on the document alone: an editable document with allowsEditing off shows no notice.
  notice_->setVisible(!input_.note.document.isEditable());
  divider_->setVisible(!input_.isDraft);
  statusBar_->setVisible(!input_.isDraft);
  if (!input_.isDraft) statusBar_->setNote(input_.note);
}

}  // namespace pallimer

#include "moc_note_editor.cpp"
