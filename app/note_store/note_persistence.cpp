// Saving and committing the list's notes through the chain.
#include "app/note_store/note_persistence.h"

namespace pallimer {

// NoteStore passes itself as library while it is still being constructed, so the reference is only
// stored here and none of its virtual methods is called.
NotePersistence::NotePersistence(Library& library, const NotesListModel& list, const LibraryRecoveryModel& recovery,
                                 Analytics& analytics, platform::Clock& clock, QObject* parent)
    : QObject(parent), library_(library), list_(list), recovery_(recovery), clock_(clock), written_(list, analytics) {}

// Setting the value already held emits nothing, so a run of saves that leave the flag alone does
// not wake its listeners.
void NotePersistence::setHasUncommittedChanges(bool value) {
  if (hasUncommittedChanges_ == value) return;
  hasUncommittedChanges_ = value;
  emit hasUncommittedChangesChanged();
}

void NotePersistence::save() {
  QPointer<NotePersistence> self(this);
  // The whole call is put off, not just its write: the notes are picked when the deferred call
  // runs, so edits made until then are included. Nobody waits for a save, so unanswered is left
  // empty.
  if (library_.isReloading()) {
    return library_.defer(
        [self] {
          if (self) self->save();
        },
        {});
  }
  auto written = std::make_shared<const PersistableNotes>(written_.persistable());
  // The same set goes to handOver before the job is queued and to recordWritten only once the job
  // succeeded; a failed or dropped job never reaches recordWritten.
  written_.handOver(*written);
  // Read now, not when the job runs. Jobs wait for the initial load, so a save called before it
  // ends still tells the database to preserve existing notes, although the library is loaded by
  // the time it writes.
  const bool preservingExisting = !library_.isLoaded();
  // The list is the store's own, shared whole: a save copies no note, nor a pointer or id per note.
  enqueue<bool>(
      [notes = written->list(), preservingExisting](NoteStoreDatabase& database) mutable {
        return database.saveShared(std::move(notes), preservingExisting);
      },
      [self, written](bool uncommitted) {
        if (!self) return;
        self->written_.recordWritten(*written);
        self->setHasUncommittedChanges(uncommitted);
        self->library_.clearError(ErrorOwner::content());
      },
      [self](std::exception_ptr error) {
        if (self) self->library_.report(error, "Could not save", ErrorOwner::content());
      });
}

void NotePersistence::commit(std::string message) {
  QPointer<NotePersistence> self(this);
  if (library_.isReloading()) {
    return library_.defer(
        [self, message] {
          if (self) self->commit(message);
        },
        {});
  }
  // Reached only by a commit that goes ahead; a deferred one leaves the timers running until its
  // second call. The pending save is not needed, since this commit writes the list as it stands.
  cancelTimers();
  auto written = std::make_shared<const PersistableNotes>(written_.persistable());
  const auto previousHead = library_.headCommit();
  written_.handOver(*written);
  const bool preservingExisting = !library_.isLoaded();
  enqueue<State>(
      [notes = written->list(), message, preservingExisting](NoteStoreDatabase& database) mutable {
        return database.commitShared(std::move(notes), message, preservingExisting);
      },
      [self, written, previousHead](State state) {
        if (!self) return;
        self->applyCommitted(state, *written, previousHead);
        self->library_.clearError(ErrorOwner::content());
        // Comes last, once the commit is recorded and the error slot cleared. It stays out of
        // applyCommitted because commits made outside the chain use that method too.
        self->library_.idleAfterCommit();
      },
      [self](std::exception_ptr error) {
        if (self) self->library_.report(error, "Could not commit", ErrorOwner::content());
      });
}

// The written notes and the flag are brought up to date before the library is told, so whatever it
// does in committed sees both as they are after the commit.
void NotePersistence::applyCommitted(const State& state, const PersistableNotes& written,
                                     const std::optional<std::string>& previousHead) {
  written_.recordWritten(written);
  setHasUncommittedChanges(state.hasUncommittedChanges);
  library_.committed(state, previousHead);
}

}  // namespace pallimer

#include "moc_note_persistence.cpp"
