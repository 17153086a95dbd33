// The moments the store collects its library at (library_compaction.h): after a commit and at quit
// after the last commit. The collection is one request of the worker, whose serial executor keeps
// every other request of the store, and the backup's copy, from running beside it; it changes
// nothing the store shows, so it is no job of the persistence chain and tells no one of a change.
#include "app/note_store/note_store.h"

namespace pallimer {

LibraryCompaction::Conditions NoteStore::compactionConditions() const {
  return {backupScheduler_->isRunning(), persistence_.refusesPersistence(), syncReload_.has_value()};
}

QCoro::Task<void> NoteStore::compactLibrary(QPointer<NoteStore> self, LibraryCompaction::Moment moment) {
  if (!self || !self->initialLoadComplete_ || !self->databaseURL_ || !self->databaseOpenTask_.isValid()) co_return;
  const std::string path = self->databaseURL_->toLocalFile().toStdString();
  const std::uint64_t generation = self->databaseGeneration_;
  const DatabaseTask openTask = self->databaseOpenTask_;
  const std::shared_ptr<NoteStoreDatabase> database = co_await openTask;
  if (!self || !database || self->databaseGeneration_ != generation) co_return;
  // A quit waits for the backup capture under way: the process waits for it before it exits anyway.
  if (moment == LibraryCompaction::Moment::atQuit && self->backupScheduler_->isRunning()) {
    const platform::SharedTask<> capture = self->backupScheduler_->lastRun();
    co_await capture;
    if (!self || self->databaseGeneration_ != generation) co_return;
  }
  const std::optional<LibraryCompactionRule> rule =
      self->compaction_.ruleFor(moment, self->compactionConditions(), path);
  if (!rule) co_return;
  try {
    QCoro::Task<LibraryCompactionOutcome> compacting = database->compact(*rule);
    const LibraryCompactionOutcome outcome = co_await compacting;
    if (self) self->compaction_.record(path, outcome);
  } catch (...) {
    LibraryCompaction::logFailure(std::current_exception());
  }
}

}  // namespace pallimer
