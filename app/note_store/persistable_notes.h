// The notes one save or commit hands the worker: the store's list less the notes it leaves out (those
// on their way out of the library, blank drafts the database never saw), and whether an id is among
// them, answered without a pass over the notes. Leaving nothing out, the usual case, it hands over
// the list itself.
#pragma once

#include <unordered_set>

#include "app/note_store/note_list_snapshot.h"

namespace pallimer {

class PersistableNotes {
 public:
  // leftOut: ids of notes of listed.
  PersistableNotes(NoteListSnapshot listed, std::unordered_set<document::Uuid> leftOut);

  const SharedNoteList& list() const { return list_; }
  bool contains(const document::Uuid& id) const { return listed_.contains(id) && !leftOut_.contains(id); }

 private:
  NoteListSnapshot listed_;
  std::unordered_set<document::Uuid> leftOut_;
  SharedNoteList list_;
};

}  // namespace pallimer
