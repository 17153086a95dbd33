// The editing surface: document updates, bindings and new notes.
#include "app/note_store/note_store.h"
#include "document/fresh_uuid.h"

namespace pallimer {

// Edits reach the list by id, either through updateDocument or through a binding that ends in
// writeBound, and both are refused while a library recovery is busy. A note with content that is
// not yet persisted is put under watchCreation before the list changes. New and recovered notes
// enter through newNote, which commits at once when there is content. The editing context ties
// editors to the state they were opened in: once it is renewed, writes carrying the old one are
// dropped.
bool NoteStore::canArchive(const document::Uuid& id) const {
  if (!isDatabaseReady_) return false;
  const auto position = list_.index(id);
  if (!position) return false;
  const document::Note& note = list_.notes()[*position];
  // Notes with content, and notes that cannot be edited here, qualify at once. An empty editable
  // note qualifies only when it is durable.
  if (!note.document.isEditable() || !note.isContentEmpty()) return true;
  return persistence_.written().isDurable(id);
}

bool NoteStore::canEditLibrary() const {
  return isDatabaseReady_ && !recovery_.libraryRecoveryIssue() && !recovery_.isLibraryRecoveryBusy();
}

// False means refused or unchanged alike, so callers cannot read it as an error.
bool NoteStore::updateDocument(const document::Uuid& id, const document::SemanticDocument& document,
                               const std::optional<document::Uuid>& context) {
  if (recovery_.isLibraryRecoveryBusy()) return false;
  if (context && *context != editingContext_) return false;
  const auto position = list_.index(id);
  if (!position) return false;
  const document::Note& current = list_.notes()[*position];
  if (!current.document.isEditable() || !document.isEditable()) return false;
  auto normalizedNew = document.normalized();
  if (!normalizedNew) return false;
  const auto normalizedCurrent = current.document.normalized();
  // Both sides are compared in normalized form, so a document that differs only in form neither
  // replaces the note nor moves updatedAt.
  if (!normalizedCurrent || *normalizedCurrent == *normalizedNew) return false;

  document::Note changed = current;
  changed.document = std::move(*normalizedNew);
  changed.updatedAt = now();
  if (!persistence_.written().isPersisted(id) && !changed.isContentEmpty()) persistence_.written().watchCreation(id);
  list_.replaceNote(*position, std::move(changed));
  return true;
}

std::optional<NoteBinding> NoteStore::binding(const document::Uuid& id) {
  const auto position = list_.index(id);
  if (!position) return std::nullopt;
  QPointer<NoteStore> self(this);
  // Looks the note up by id on each call, because positions shift as notes are added, archived or
  // sorted. Yields nothing once the note or the store is gone.
  NoteBinding::Read read = [self, id]() -> std::optional<document::Note> {
    if (!self) return std::nullopt;
    const auto current = self->list_.index(id);
    if (!current) return std::nullopt;
    return self->list_.notes()[*current];
  };
  // The context and library URL are captured when the binding is made. Since drain resets
  // databaseURL_, a write arriving between a drain and the next open is dropped.
  NoteBinding::Write write = [self, id, context = editingContext_, library = databaseURL_](const document::Note& note) {
    if (self && note.id == id && self->editingContext_ == context && self->databaseURL_ == library) {
      self->writeBound(note);
    }
  };
  return NoteBinding(list_.notes()[*position], std::move(read), std::move(write));
}

void NoteStore::writeBound(const document::Note& note) {
  if (recovery_.isLibraryRecoveryBusy()) return;
  const auto position = list_.index(note.id);
  if (!position) return;
  // A note that cannot be edited here is never replaced by another document, nor made into one:
  // the same refusal as a document update, so one opaque note cannot make every later save fail.
  const document::Note& current = list_.notes()[*position];
  // Equal documents pass even for a note that cannot be edited, so its other fields can still
  // change. Unlike updateDocument, this path stores the note as given, without normalizing it or
  // setting updatedAt.
  if (!(current.document == note.document) && (!current.document.isEditable() || !note.document.isEditable())) return;
  if (!persistence_.written().isPersisted(note.id) && !note.isContentEmpty()) {
    persistence_.written().watchCreation(note.id);
  }
  list_.replaceNote(*position, note);
}

// The id comes back even when the note was refused, so it does not prove that the note is listed.
document::Uuid NoteStore::newNote(document::Note note, bool selecting) {
  const document::Uuid id = note.id;
  if (recovery_.libraryRecoveryIssue() || recovery_.isLibraryRecoveryBusy()) return id;
  // Without a library open or opening (none chosen yet, a malformed --database, between a drain and
  // the next open) a note would reach no file: the next open's load replaces the list.
  if (!databaseURL_ && !syncReload_) return id;
  // A listed note is no longer a discarded draft. This erase invalidates the iterator held by
  // recoverDiscardedDraft, which therefore copies the date into the note beforehand.
  discardedDraftCreationDates_.erase(id);
  const bool empty = note.isContentEmpty();
  // Tracked before it is published, so the list never shows a new note that the written state does
  // not know about.
  persistence_.written().trackUnwritten(id);
  list_.publishNotes(list_.notes().inserting(0, std::move(note)));
  if (selecting) {
    list_.setSelection(id);
    list_.setQuery(QString());
  }
  // An empty note is listed but not committed; watching starts with its first content, in
  // updateDocument or writeBound.
  if (!empty) {
    if (!persistence_.written().isPersisted(id)) persistence_.written().watchCreation(id);
    persistence_.commit("New note");
  }
  return id;
}

bool NoteStore::recoverDiscardedDraft(const document::Uuid& id, const document::SemanticDocument& document) {
  if (!document.isEditable() || document.isContentEmpty()) return false;
  const auto created = discardedDraftCreationDates_.find(id);
  if (created == discardedDraftCreationDates_.end()) return false;
  if (list_.notes().contains(id) || list_.pendingRemoval().contains(id)) return false;
  auto normalized = document.normalized();
  // Keeps the draft's id and original creation date, while updatedAt becomes now. If normalizing
  // fails, the document is used as it came.
  document::Note note{id, normalized ? std::move(*normalized) : document, created->second, now()};
  newNote(std::move(note), false);
  return true;
}

// For lists that did not come from an edit: the flag keeps the replacement from being handled as
// something to save.
void NoteStore::setNotesQuietly(NoteList notes) {
  suppressSave_ = true;
  list_.setNotes(std::move(notes));
  suppressSave_ = false;
}

// Cuts off every binding made so far, since each compares the context it captured with this one
// before writing.
void NoteStore::renewEditingContext() { editingContext_ = freshUuid(); }

}  // namespace pallimer
