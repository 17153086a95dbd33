// Which notes of the list are written: persisted (the database holds them) or durable candidates
// (handed to a save or commit), and the notes whose creation is reported once a write takes them.
// A save or commit looks only at the notes that are not written yet, kept apart as notes join the
// list, so that its work follows the change and not the library's size.
#pragma once

#include <functional>

#include "app/analytics/analytics.h"
#include "app/note_store/notes_list_model.h"
#include "app/note_store/persistable_notes.h"

namespace pallimer {

class WrittenNotes {
 public:
  WrittenNotes(const NotesListModel& list, Analytics& analytics) : list_(list), analytics_(analytics) {}

  const NoteIDSet& persisted() const { return persistedIDs_; }
  bool isPersisted(const document::Uuid& id) const { return persistedIDs_.contains(id); }
  // Persisted or handed to a write: no longer a draft.
  bool isDurable(const document::Uuid& id) const {
    return persistedIDs_.contains(id) || durableCandidates_.contains(id);
  }

  // The notes a write stores: the list itself, one pointer, when it holds no draft or note on its
  // way out; else a list of those it keeps. Looks at the notes not yet written only.
  PersistableNotes persistable() const;
  // A save or commit of these notes was asked for: every one of them is a durable candidate now.
  void handOver(const PersistableNotes& notes);
  // A write of these notes held: those still in the list are persisted, their creations reported.
  void recordWritten(const PersistableNotes& written);
  // id joins the list: kept among the notes to look at in a write, unless the database holds it.
  void trackUnwritten(const document::Uuid& id);
  // The notes of incoming that the list does not hold yet, tracked.
  void trackEntering(const NoteListSnapshot& incoming);

  // id, which the database does not hold, was given content: its creation is reported once a
  // write takes it.
  void watchCreation(const document::Uuid& id) { creationCandidates_.insert(id); }
  void recordCreated(const SharedNotes& written);

  // The database holds id now, or no longer.
  void recordPersisted(const document::Uuid& id);
  void forget(const document::Uuid& id);
  // Another library's notes are coming: none is written.
  void forgetAll();

  // A load's notes, before the list takes them: written are those the database holds, durable
  // those and every note handed over before; creations among written are reported.
  void adoptLoaded(NoteIDSet written, NoteIDSet durable);
  // After the loaded list was published: the listed notes that are not written are tracked.
  void trackListed();
  // The listed blank notes the database never saw, in the list's order.
  SharedNotes blankUnpersisted() const;
  // A reload's notes are the database's; of the others only blankKept stay tracked.
  void adoptReloaded(const SharedNotes& reloaded, const SharedNotes& blankKept);

 private:
  // Reports the creation of each candidate that written holds, once: a pass over the few candidates,
  // not over the notes written.
  void recordCreatedAmong(const std::function<bool(const document::Uuid&)>& written);

  const NotesListModel& list_;
  Analytics& analytics_;
  NoteIDSet creationCandidates_;
  NoteIDSet persistedIDs_;       // the notes the database holds
  NoteIDSet durableCandidates_;  // the notes handed to a save or commit, every persisted one too
  // So that a write looks at the few notes not yet written instead of every note: every listed
  // note outside persistedIDs_ is in unpersistedIDs_, and every one outside durableCandidates_ in
  // undurableIDs_ too. Either may still hold ids that left the list or were written since; each
  // id is checked where it is read, and dropped when it no longer belongs.
  NoteIDSet unpersistedIDs_;
  NoteIDSet undurableIDs_;
};

}  // namespace pallimer
