// Letting go of the open library and taking up another one, or the same one again: drain, reopen
// and the work held back while a reload of the open library is pending.
#include <algorithm>

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/note_store/note_store.h"

namespace pallimer {

void NoteStore::defer(std::function<void()> run, std::function<void()> unanswered) {
  deferredPersistence_.push_back(DeferredPersistence{std::move(run), std::move(unanswered)});
}

void NoteStore::runDeferredPersistence() {
  for (auto& deferred : std::exchange(deferredPersistence_, {})) deferred.run();
}

// Nobody who waits for held work is left waiting: a flush is answered false, a job is dropped.
void NoteStore::discardDeferredPersistence() {
  for (auto& deferred : std::exchange(deferredPersistence_, {})) {
    if (deferred.unanswered) deferred.unanswered();
  }
}

QCoro::Task<void> NoteStore::drain(bool preservingPresentation) {
  QPointer<NoteStore> self(this);
  backupHold_.beginDrain();
  backupScheduler_->stop();
  discardedDraftCreationDates_.clear();
  try {
    const std::string message = kActivationCheckpointMessage;
    co_await checkpoint(message);
  } catch (...) {
    if (self) {
      self->backupHold_.abandonDrain();
      self->savedLibraryChanged();
    }
    throw;
  }
  if (!self) throw platform::CancelledError();

  if (preservingPresentation && databaseURL_ && initialLoadComplete_) {
    syncReload_ = SyncReload{*databaseURL_, list_.notes(), false};
  } else {
    syncReload_.reset();
    discardDeferredPersistence();
    onLocalEdit = nullptr;
  }

  // Jobs still running on the released worker come back to another generation and drop their
  // results.
  cancelFallbackLookup();
  ++databaseGeneration_;
  persistence_.cancelTimers();
  initializationTask_ = {};
  persistence_.detachQueue();
  databaseOpenTask_ = {};
  databaseURL_.reset();
  initialLoadComplete_ = false;

  if (preservingPresentation) {
    suppressSave_ = true;
    persistence_.setHasUncommittedChanges(false);
    suppressSave_ = false;
  } else {
    clearPresentation();
  }
  backupHold_.endDrain();
}

void NoteStore::clearPresentation() {
  renewArchiveContext();
  list_.clearPendingRemoval();
  errors_.clearAll();
  lastError_.reset();
  emit lastErrorChanged();
  setDatabaseReady(false);
  suppressSave_ = true;
  list_.publishNotes({});
  list_.setSelection(std::nullopt);
  setCommits({});
  persistence_.setHasUncommittedChanges(false);
  suppressSave_ = false;
  setEngineLabel(QStringLiteral("Waiting for account recovery…"));
}

QCoro::Task<void> NoteStore::reopen(QUrl databaseURL) {
  QPointer<NoteStore> self(this);
  const QUrl target = databaseURL.adjusted(QUrl::NormalizePathSegments);
  // A reload that failed keeps the notes of its file on screen: no other file may replace them.
  if (syncReload_ && syncReload_->failed && syncReload_->url != target) {
    throw AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::incompatibleIncomingDatabase);
  }
  if (databaseOpenTask_.isValid() && !syncReload_) {
    co_await drain(true);
    if (!self) throw platform::CancelledError();
  }
  const bool reload = syncReload_ && syncReload_->url == target;
  if (!reload) {
    syncReload_.reset();
    discardDeferredPersistence();
  }

  const OptionalNoteID remembered = list_.selection();
  const std::uint64_t linkRevision = links_.selectionRevision();
  notesRevision_ = 0;
  initialLoadComplete_ = false;
  if (!reload) setDatabaseReady(false);
  openDatabase(target, std::nullopt);
  if (initializationTask_.isValid()) {
    const platform::SharedTask<> initialization = initializationTask_;
    co_await initialization;
    if (!self) throw platform::CancelledError();
  }

  if (!initialLoadComplete_) {
    if (reload && syncReload_) {
      syncReload_->failed = true;
      setDatabaseReady(false);
      // Work held for this reload is let go now: a held flush goes on as after any failed reload
      // (its checkpoint reopens the library and answers), held jobs are held again for that reopen.
      runDeferredPersistence();
    }
    throw AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::incompatibleIncomingDatabase);
  }
  // A reload leaves the selection to its load; another file gets it back when the note is there
  // and no note link chose one meanwhile.
  if (reload || links_.selectionRevision() != linkRevision || !remembered) co_return;
  if (list_.notes().contains(*remembered)) list_.setSelection(remembered);
}

}  // namespace pallimer
