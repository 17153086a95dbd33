// Notes as the store's list holds them: each one immutable behind a shared pointer, so a list, a
// view and a database job share a note instead of copying it, and may read it on any thread.
#pragma once

#include <memory>
#include <vector>

#include "document/note.h"

namespace pallimer {

using SharedNote = std::shared_ptr<const document::Note>;
using SharedNotes = std::vector<SharedNote>;
// A whole list that nobody changes any more, handed over as one pointer: the store's own list
// passes to the worker without a reference taken on each of its notes.
using SharedNoteList = std::shared_ptr<const SharedNotes>;

// A list of one's own, shared from here on: each note moves behind its pointer.
inline SharedNotes sharedNotes(std::vector<document::Note> notes) {
  SharedNotes list;
  list.reserve(notes.size());
  for (auto& note : notes) list.push_back(std::make_shared<const document::Note>(std::move(note)));
  return list;
}

// Copies of the notes themselves, for a list of one's own.
inline std::vector<document::Note> copiesOf(const SharedNotes& notes) {
  std::vector<document::Note> copies;
  copies.reserve(notes.size());
  for (const auto& note : notes) copies.push_back(*note);
  return copies;
}

// Whether two shared notes hold the same note: the same one, or equal ones.
inline bool equalNotes(const SharedNote& a, const SharedNote& b) { return a == b || *a == *b; }

}  // namespace pallimer
