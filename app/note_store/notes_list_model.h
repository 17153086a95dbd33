// The notes window's list of the open library: the live notes in presentation order, the selected
// note, the search query and the notes on their way out of the list. Views read the properties and
// call the intents; the note store keeps the list as the library loads and changes, and hears of
// every write of notes and selection through its Observer, which saves and retires around them.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_set>

#include <QObject>
#include <QString>

#include "app/analytics/analytics.h"
#include "app/note_store/note_list_snapshot.h"
#include "app/note_store/note_search.h"
#include "document/note.h"

namespace pallimer {

using OptionalNoteID = std::optional<document::Uuid>;
using NoteIDSet = std::unordered_set<document::Uuid>;

class NotesListModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(pallimer::NoteListSnapshot notes READ notes WRITE setNotes NOTIFY notesChanged)
  Q_PROPERTY(pallimer::OptionalNoteID selection READ selection WRITE setSelection NOTIFY selectionChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
  Q_PROPERTY(pallimer::NoteIDSet pendingRemoval READ pendingRemoval NOTIFY pendingRemovalChanged)

 public:
  // What the keeper of the list does around its writes; each runs after the change signal.
  class Observer {
   public:
    virtual ~Observer() = default;
    // Notes given through setNotes are about to join the list.
    virtual void notesEntering(const NoteListSnapshot& incoming) = 0;
    // After a write of notes, with the list before it; not after a replaced note left unchanged.
    virtual void notesWritten(const NoteListSnapshot& old) = 0;
    // After the selection changed, with the one before it.
    virtual void selectionWritten(const OptionalNoteID& old) = 0;
  };

  NotesListModel(Observer& observer, Analytics& analytics, QObject* parent = nullptr);

  const NoteListSnapshot& notes() const { return notes_; }
  void setNotes(NoteListSnapshot notes);
  const OptionalNoteID& selection() const { return selection_; }
  void setSelection(OptionalNoteID selection);
  QString query() const { return query_; }
  void setQuery(QString query);
  // The user opened id from the timeline.
  void selectFromTimeline(const document::Uuid& id);
  const NoteIDSet& pendingRemoval() const { return pendingRemoval_; }

  // The listed notes that match the query, less those on their way out.
  NoteListSnapshot filteredNotes() const;
  // The position of id among the notes; none for a note on its way out.
  std::optional<std::size_t> index(const OptionalNoteID& id) const;
  std::optional<document::Note> selectedNote() const;
  // Whether note stays in view under the current query.
  bool isShownUnderQuery(const document::Note& note) const;

  // The keeper's writes. publishNotes is setNotes for a list whose new notes the keeper tracked.
  void publishNotes(NoteListSnapshot notes);
  // Stores one changed note in place: the observer's comparison is then known without comparing
  // the other notes.
  void replaceNote(std::size_t position, document::Note note);
  // Orders the list newest first; a list in order already stays as it is.
  void sortByCreationDate();
  template <typename Ids>
  void markPendingRemoval(const Ids& ids) {
    pendingRemoval_.insert(ids.begin(), ids.end());
    emit pendingRemovalChanged();
  }
  template <typename Ids>
  void unmarkPendingRemoval(const Ids& ids) {
    for (const auto& id : ids) pendingRemoval_.erase(id);
    emit pendingRemovalChanged();
  }
  void clearPendingRemoval();

 signals:
  void notesChanged();
  void selectionChanged();
  void queryChanged();
  void pendingRemovalChanged();

 private:
  Observer& observer_;
  Analytics& analytics_;
  NoteListSnapshot notes_;
  OptionalNoteID selection_;
  QString query_;
  NoteIDSet pendingRemoval_;
  mutable NoteSearch search_;  // a cache of folded texts, filled by const reads
};

}  // namespace pallimer
