// The editing surface: lookups, search, document updates, bindings and new notes.
#include "app/note_store/note_store.h"

namespace pallimer {

std::optional<std::size_t> NoteStore::index(const OptionalNoteID& id) const {
  if (!id || pendingRemoval_.contains(*id)) return std::nullopt;
  return notes_.position(*id);
}

NoteListSnapshot NoteStore::filteredNotes() const {
  const std::string folded = NoteSearch::foldedQuery(query_.toStdString());
  search_.keepOnly(notes_);
  SharedNotes shown;
  for (const auto& note : notes_.shared()) {
    if (pendingRemoval_.contains(note->id)) continue;
    if (folded.empty() || search_.matches(*note, folded)) shown.push_back(note);
  }
  return NoteListSnapshot(std::move(shown));
}

std::optional<document::Note> NoteStore::selectedNote() const {
  const auto position = index(selection_);
  if (!position) return std::nullopt;
  return notes_[*position];
}

bool NoteStore::canArchive(const document::Uuid& id) const {
  if (!isDatabaseReady_) return false;
  const auto position = index(id);
  if (!position) return false;
  const document::Note& note = notes_[*position];
  if (!note.document.isEditable() || !note.isContentEmpty()) return true;
  return persistedIDs_.contains(id) || durableCandidates_.contains(id);
}

bool NoteStore::canEditLibrary() const {
  return isDatabaseReady_ && !libraryRecoveryIssue_ && !isLibraryRecoveryBusy_;
}

void NoteStore::selectFromTimeline(const document::Uuid& id) {
  if (!index(id)) return;
  if (selection_ != id) setSelection(id);
  analytics_.record(AnalyticsEvent::noteOpened());
}

void NoteStore::replaceNote(std::size_t position, document::Note note) {
  const bool unchanged = notes_[position] == note;
  const NoteListSnapshot old = std::exchange(notes_, notes_.replacing(position, std::move(note)));
  emit notesChanged();
  // Known without comparing the other notes: they are the same ones.
  if (!unchanged) notesObserver(old);
}

bool NoteStore::updateDocument(const document::Uuid& id, const document::SemanticDocument& document,
                               const std::optional<document::Uuid>& context) {
  if (isLibraryRecoveryBusy_) return false;
  if (context && *context != editingContext_) return false;
  const auto position = index(id);
  if (!position) return false;
  const document::Note& current = notes_[*position];
  if (!current.document.isEditable() || !document.isEditable()) return false;
  auto normalizedNew = document.normalized();
  if (!normalizedNew) return false;
  const auto normalizedCurrent = current.document.normalized();
  if (!normalizedCurrent || *normalizedCurrent == *normalizedNew) return false;

  document::Note changed = current;
  changed.document = std::move(*normalizedNew);
  changed.updatedAt = now();
  if (!persistedIDs_.contains(id) && !changed.isContentEmpty()) analyticsCreationCandidates_.insert(id);
  replaceNote(*position, std::move(changed));
  return true;
}

std::optional<NoteBinding> NoteStore::binding(const document::Uuid& id) {
  const auto position = index(id);
  if (!position) return std::nullopt;
  return NoteBinding(this, notes_[*position], editingContext_, databaseURL_);
}

NoteBinding::NoteBinding(NoteStore* store, document::Note fallback, document::Uuid editingContext,
                         std::optional<QUrl> library)
    : store_(store), fallback_(std::move(fallback)), editingContext_(editingContext), library_(std::move(library)) {}

document::Note NoteBinding::read() const {
  if (!store_) return fallback_;
  const auto position = store_->index(fallback_.id);
  return position ? store_->notes_[*position] : fallback_;
}

void NoteBinding::write(const document::Note& note) const {
  if (!store_ || store_->editingContext_ != editingContext_ || store_->isLibraryRecoveryBusy_) return;
  if (note.id != fallback_.id || store_->databaseURL_ != library_) return;
  const auto position = store_->index(note.id);
  if (!position) return;
  // A note that cannot be edited here is never replaced by another document, nor made into one:
  // the same refusal as a document update, so one opaque note cannot make every later save fail.
  const document::Note& current = store_->notes_[*position];
  if (!(current.document == note.document) && (!current.document.isEditable() || !note.document.isEditable())) return;
  if (!store_->persistedIDs_.contains(note.id) && !note.isContentEmpty()) {
    store_->analyticsCreationCandidates_.insert(note.id);
  }
  store_->replaceNote(*position, note);
}

document::Uuid NoteStore::newNote(document::Note note, bool selecting) {
  const document::Uuid id = note.id;
  if (libraryRecoveryIssue_ || isLibraryRecoveryBusy_) return id;
  // Without a library open or opening (none chosen yet, a malformed --database, between a drain and
  // the next open) a note would reach no file: the next open's load replaces the list.
  if (!databaseURL_ && !syncReload_) return id;
  discardedDraftCreationDates_.erase(id);
  const bool empty = note.isContentEmpty();
  trackUnwritten(id);
  publishNotes(notes_.inserting(0, std::move(note)));
  if (selecting) {
    setSelection(id);
    setQuery(QString());
  }
  if (!empty) {
    if (!persistedIDs_.contains(id)) analyticsCreationCandidates_.insert(id);
    commit("New note");
  }
  return id;
}

bool NoteStore::recoverDiscardedDraft(const document::Uuid& id, const document::SemanticDocument& document) {
  if (!document.isEditable() || document.isContentEmpty()) return false;
  const auto created = discardedDraftCreationDates_.find(id);
  if (created == discardedDraftCreationDates_.end()) return false;
  if (notes_.contains(id) || pendingRemoval_.contains(id)) return false;
  auto normalized = document.normalized();
  document::Note note{id, normalized ? std::move(*normalized) : document, created->second, now()};
  newNote(std::move(note), false);
  return true;
}

void NoteStore::sortByCreationDate() {
  NoteListSnapshot sorted = notes_.sortedByCreationDate();
  // A list in order already stays as it is: there is no change for the views to follow.
  if (!sorted.sharesNotesWith(notes_)) publishNotes(std::move(sorted));
}

}  // namespace pallimer
