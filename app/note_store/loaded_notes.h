// The notes a load publishes, made ready before the store takes them: the list newest first with its
// index, and what the store reads of every note as it publishes them, found in one pass (the first
// note with content, the selection when none is kept; the notes without content, retired after the
// load unless changed meanwhile). For a large library all of it is made on a thread of its own, so
// that the main thread only swaps the list in and signals; a small one is made at once, where a
// thread would cost more than the work.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/note_store/note_list_snapshot.h"
#include "document/note.h"

namespace pallimer {

struct LoadedNoteList {
  NoteListSnapshot notes;  // newest creation first
  std::optional<document::Uuid> firstWithContent;
  std::unordered_map<document::Uuid, document::Note> blank;  // as published
};

// The list sorted, and what the store reads of its notes.
LoadedNoteList loadedNoteList(NoteListSnapshot notes);
// The notes without content of a list already published, as they stand.
std::unordered_map<document::Uuid, document::Note> blankNotes(const NoteListSnapshot& notes);

// A library's loaded notes as the store adopts them: the list to show and the ids of the notes the
// library holds, which the store keeps as written and, apart, as durable.
struct LoadedNotes {
  LoadedNoteList list;
  std::unordered_set<document::Uuid> written;
  std::unordered_set<document::Uuid> durable;
};

// From this many notes on the preparation runs on a thread of its own.
inline constexpr std::size_t kNotesPreparedApart = 1000;

// Takes the notes a load handed back; resumes the caller on its own thread.
QCoro::Task<LoadedNotes> prepareLoadedNotes(SharedNotes notes);

}  // namespace pallimer
