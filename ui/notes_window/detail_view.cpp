#include "ui/notes_window/detail_view.h"

#include <QVBoxLayout>

#include "app/note_store/fresh_note_id.h"

namespace pallimer {
namespace {

QString identityOf(const document::Uuid& noteID, const document::Uuid& context) {
  return QString::fromStdString(noteID.upperText() + ":" + context.upperText());
}

document::SemanticDocument normalizedOrItself(const document::SemanticDocument& document) {
  auto normalized = document.normalized();
  return normalized ? std::move(*normalized) : document;
}

}  // namespace

DetailView::DetailView(NoteStore& store, PaneFocus& paneFocus, Analytics& analytics,
                       std::function<document::NoteTime()> now, QWidget* parent)
    : QWidget(parent), store_(store), paneFocus_(paneFocus), analytics_(analytics), now_(std::move(now)) {
  draft_ = freshDraft();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&store_.list(), &NotesListModel::selectionChanged, this, &DetailView::selectionChanged);
  connect(&store_.list(), &NotesListModel::notesChanged, this, &DetailView::refresh);
  connect(&store_.list(), &NotesListModel::pendingRemovalChanged, this, &DetailView::refresh);
  connect(&store_.recovery(), &LibraryRecoveryModel::libraryRecoveryIssueChanged, this, &DetailView::refresh);
  connect(&store_.recovery(), &LibraryRecoveryModel::isLibraryRecoveryBusyChanged, this, &DetailView::refresh);
  refresh();
}

void DetailView::setFontStyle(document::NoteFontStyle style) {
  fontStyle_ = style;
  refresh();
}

document::NoteTime DetailView::now() const {
  if (now_) return now_();
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

document::Note DetailView::freshDraft() const {
  const document::Uuid id = freshNoteID();
  const document::NoteTime created = now();
  return {id, document::SemanticDocument::legacy("", id), created, created};
}

// A selection that is not the draft's (none included) replaces the draft; the draft that was just
// stored and selected stays.
void DetailView::selectionChanged() {
  if (store_.list().selection() != draft_.id) draft_ = freshDraft();
  refresh();
}

void DetailView::refresh() {
  // The selected note is read in place: the editor's input is the one copy made of it per refresh,
  // which every keystroke in it makes.
  const auto position = store_.list().index(store_.list().selection());
  // The selected note the editor showed is leaving (being archived): the keyboard goes to the note
  // list now, where it goes once the note is gone. Keys queued behind the command would otherwise
  // land in the draft shown meanwhile.
  if (hadBinding_ && !position && store_.list().selection() && paneFocus_.is(Pane::editor)) paneFocus_.set(Pane::sidebar);
  const document::Note& note = position ? store_.list().notes()[*position] : draft_;
  hadBinding_ = position.has_value();
  editorID_ = note.id;
  context_ = store_.editingContext();

  NoteEditor::Input input{note, !hadBinding_, fontStyle_,
                          !store_.recovery().libraryRecoveryIssue() && !store_.recovery().isLibraryRecoveryBusy()};
  const QString identity = identityOf(editorID_, context_);
  if (editor_ && identity == identity_) {
    editor_->setInput(std::move(input));
    return;
  }
  identity_ = identity;
  if (editor_) editor_->retire();
  editor_ = new NoteEditor(store_, paneFocus_, analytics_, std::move(input),
                           [this](const document::SemanticDocument& document) { route(document); }, this);
  layout()->addWidget(editor_);
  // Now, not on the layout's next turn: the new editor takes the focus when it is shown, and keys
  // already queued behind this change must find it there.
  editor_->show();
  emit editorSessionChanged(&editor_->session());
}

void DetailView::route(const document::SemanticDocument& document) {
  if (store_.editingContext() != context_) return;
  if (store_.recovery().isLibraryRecoveryBusy()) return;
  if (store_.list().index(editorID_)) {
    store_.updateDocument(editorID_, document, context_);
    return;
  }
  if (hadBinding_) {
    // The note was removed as empty meanwhile; the store brings it back when it has text again.
    store_.recoverDiscardedDraft(editorID_, document);
    return;
  }
  // Also while the selection names a note on its way out: a draft stored unselected would be shown
  // empty again, and each key would replace the note's text with itself.
  bool selecting = false;
  if (!store_.list().index(store_.list().selection()) && draft_.id == editorID_) {
    draft_.document = normalizedOrItself(document);
    selecting = true;
  }
  if (document.isContentEmpty()) return;
  const document::NoteTime created = now();
  store_.newNote(document::Note{editorID_, normalizedOrItself(document), created, created}, selecting);
}

}  // namespace pallimer

#include "moc_detail_view.cpp"
