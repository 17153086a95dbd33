#include "app/note_store/loaded_notes.h"

#include "platform/async/serial_executor.h"

namespace pallimer {
namespace {

LoadedNotes loadedNotes(SharedNotes notes) {
  LoadedNotes loaded;
  loaded.written.reserve(notes.size());
  for (const auto& note : notes) loaded.written.insert(note->id);
  loaded.durable = loaded.written;
  loaded.list = loadedNoteList(NoteListSnapshot(std::move(notes)));
  return loaded;
}

}  // namespace

LoadedNoteList loadedNoteList(NoteListSnapshot notes) {
  LoadedNoteList loaded{notes.sortedByCreationDate(), std::nullopt, {}};
  for (const document::Note& note : loaded.notes) {
    // The emptiness test reads the note's whole text: once per note, here.
    if (note.isContentEmpty()) {
      loaded.blank.emplace(note.id, note);
    } else if (!loaded.firstWithContent) {
      loaded.firstWithContent = note.id;
    }
  }
  return loaded;
}

std::unordered_map<document::Uuid, document::Note> blankNotes(const NoteListSnapshot& notes) {
  std::unordered_map<document::Uuid, document::Note> blank;
  for (const document::Note& note : notes) {
    if (note.isContentEmpty()) blank.emplace(note.id, note);
  }
  return blank;
}

// Every value awaited here is named first: GCC 12 destroys class-type temporaries of a co_await
// expression twice.
QCoro::Task<LoadedNotes> prepareLoadedNotes(SharedNotes notes) {
  if (notes.size() < kNotesPreparedApart) co_return loadedNotes(std::move(notes));
  platform::SerialExecutor preparer("loaded notes");
  auto job = [notes = std::move(notes)]() mutable { return loadedNotes(std::move(notes)); };
  auto loaded = co_await preparer.run(std::move(job));
  co_return loaded;
}

}  // namespace pallimer
