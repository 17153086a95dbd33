/*
 * Holds the list, selection and query, and announces their changes. A write stores the new value
 * first, then emits its signal, and for notes and selection then gives the observer the old value,
 * so listeners already read the new state. Notes pending removal stay in the stored list but are
 * hidden from lookups and filtering.
 */
#include "app/note_store/notes_list_model.h"

namespace pallimer {

NotesListModel::NotesListModel(Observer& observer, Analytics& analytics, QObject* parent)
    : QObject(parent), observer_(observer), analytics_(analytics) {}

// The observer sees the incoming notes while the old list is still in place.
void NotesListModel::setNotes(NoteListSnapshot notes) {
  observer_.notesEntering(notes);
  publishNotes(std::move(notes));
}

void NotesListModel::publishNotes(NoteListSnapshot notes) {
  const NoteListSnapshot old = std::exchange(notes_, std::move(notes));
  emit notesChanged();
  observer_.notesWritten(old);
}

void NotesListModel::replaceNote(std::size_t position, document::Note note) {
  // Compared before the note is moved away. An equal note still emits notesChanged.
  const bool unchanged = notes_[position] == note;
  const NoteListSnapshot old = std::exchange(notes_, notes_.replacing(position, std::move(note)));
  emit notesChanged();
  if (!unchanged) observer_.notesWritten(old);
}

void NotesListModel::sortByCreationDate() {
  NoteListSnapshot sorted = notes_.sortedByCreationDate();
  // Nothing for the views to follow when the order stands.
  if (!sorted.sharesNotesWith(notes_)) publishNotes(std::move(sorted));
}

// Accepts an id that is not listed; selectedNote then returns none.
void NotesListModel::setSelection(OptionalNoteID selection) {
  if (selection_ == selection) return;
  const OptionalNoteID old = std::exchange(selection_, selection);
  emit selectionChanged();
  observer_.selectionWritten(old);
}

void NotesListModel::setQuery(QString query) {
  const QString old = std::exchange(query_, std::move(query));
  if (old == query_) return;
  emit queryChanged();
  // Counts a search once, when the query leaves empty: typing "a" then "ab" records one use, and
  // clearing it and typing again records another.
  if (old.isEmpty() && !query_.isEmpty()) analytics_.record(AnalyticsEvent::searchUsed(AnalyticsSearchScope::notes));
}

void NotesListModel::selectFromTimeline(const document::Uuid& id) {
  if (!index(id)) return;
  // Reopening the selected note emits no selection signal but still counts as opened.
  if (selection_ != id) setSelection(id);
  analytics_.record(AnalyticsEvent::noteOpened());
}

void NotesListModel::clearPendingRemoval() {
  pendingRemoval_.clear();
  emit pendingRemovalChanged();
}

std::optional<std::size_t> NotesListModel::index(const OptionalNoteID& id) const {
  if (!id || pendingRemoval_.contains(*id)) return std::nullopt;
  return notes_.position(*id);
}

NoteListSnapshot NotesListModel::filteredNotes() const {
  const std::string folded = NoteSearch::foldedQuery(query_.toStdString());
  // Receives the whole list, notes pending removal included, rather than the filtered result.
  search_.keepOnly(notes_);
  SharedNotes shown;
  for (const auto& note : notes_.shared()) {
    if (pendingRemoval_.contains(note->id)) continue;
    // An empty folded query shows every note not pending removal, in list order.
    if (folded.empty() || search_.matches(*note, folded)) shown.push_back(note);
  }
  return NoteListSnapshot(std::move(shown));
}

std::optional<document::Note> NotesListModel::selectedNote() const {
  const auto position = index(selection_);
  if (!position) return std::nullopt;
  return notes_[*position];
}

// Tests the query alone, so a note pending removal can still return true.
bool NotesListModel::isShownUnderQuery(const document::Note& note) const {
  const std::string folded = NoteSearch::foldedQuery(query_.toStdString());
  return folded.empty() || search_.matches(note, folded);
}

}  // namespace pallimer

#include "moc_notes_list_model.cpp"
