// The store as the persistence's library: where the outcomes of its writes go.
#include "app/note_store/note_store.h"

namespace pallimer {

void NoteStore::savedLibraryChanged() { backups_->savedLibraryChanged(*this); }

std::optional<std::string> NoteStore::headCommit() const {
  if (commits_.empty()) return std::nullopt;
  return commits_.front().hash;
}

void NoteStore::committed(const State& state, const std::optional<std::string>& previousHead) {
  setCommits(state.commits);
  setEngineLabel(QString::fromStdString(state.engineLabel));
  if (headCommit() != previousHead && onSyncCommit) onSyncCommit();
}

// Commits come when the user is idle or has left the application: a moment to collect.
void NoteStore::idleAfterCommit() { compactLibrary(QPointer<NoteStore>(this), LibraryCompaction::Moment::afterCommit); }

}  // namespace pallimer
