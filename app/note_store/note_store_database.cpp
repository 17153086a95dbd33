/*
 * Supplies the default bodies that let a database written only for plain note vectors serve the
 * store's shared lists, by copying the notes and forwarding to the matching virtual operation.
 */
#include "app/note_store/note_store_database.h"

namespace pallimer {

// Not a coroutine itself: the copies are complete before save is called. The list pointer is
// dereferenced unchecked, so it must not be null.
QCoro::Task<bool> NoteStoreDatabase::saveShared(SharedNoteList notes, bool preservingExisting) {
  return save(copiesOf(*notes), preservingExisting);
}

QCoro::Task<NoteStoreDatabase::State> NoteStoreDatabase::commitShared(SharedNoteList notes, std::string message,
                                                                      bool preservingExisting) {
  return commit(copiesOf(*notes), std::move(message), preservingExisting);
}

QCoro::Task<bool> NoteStoreDatabase::archiveShared(std::vector<document::Uuid> ids, std::string message,
                                                   SharedNotes content) {
  return archive(std::move(ids), std::move(message), copiesOf(content));
}

QCoro::Task<NoteRetirement> NoteStoreDatabase::retireShared(std::vector<document::Uuid> ids, std::string message,
                                                            SharedNotes content) {
  return retire(std::move(ids), std::move(message), copiesOf(content));
}

// Completes with a default outcome whatever the rule says.
QCoro::Task<LibraryCompactionOutcome> NoteStoreDatabase::compact(LibraryCompactionRule) {
  co_return LibraryCompactionOutcome{};
}

}  // namespace pallimer
