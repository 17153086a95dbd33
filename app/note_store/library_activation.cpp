// Bringing the store to rest for a recovery, installing a replacement library through the restore
// storage, and reopening the store on it.
#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/note_store/note_store.h"
#include "app/account_database/library_recovery_coordinator.h"
#include "app/note_store/coordinator_hold.h"
#include "app/note_store/library_validation.h"

namespace pallimer {

// Stops new work first, then waits for what is under way: the backup run, the initial load, the
// last persistence job and the reads of the database. Returns null when the store is gone, no
// library was opened or the open failed. After each wait the store may have been destroyed, so
// self is checked before a member is touched.
QCoro::Task<std::shared_ptr<NoteStoreDatabase>> NoteStore::quiesceForLibraryRecovery() {
  QPointer<NoteStore> self(this);
  backupHold_.hold();
  persistence_.cancelTimers();  // edits not saved yet stay unsaved
  cancelFallbackLookup();
  // Every job and read already under way comes back to another generation and drops its result.
  ++databaseGeneration_;
  backupScheduler_->stop();
  // Awaited through a copy, here and below, since the member can be replaced while this coroutine
  // is suspended.
  const platform::SharedTask<> backupRun = backupScheduler_->lastRun();
  if (backupRun.isValid()) co_await backupRun;
  if (!self) co_return std::shared_ptr<NoteStoreDatabase>();
  if (initializationTask_.isValid()) {
    const platform::SharedTask<> initialization = initializationTask_;
    // The load sees the raised generation at its next check and returns without publishing.
    co_await initialization;
    if (!self) co_return std::shared_ptr<NoteStoreDatabase>();
  }
  if (persistence_.lastJob().isValid()) {
    const platform::SharedTask<> tail = persistence_.lastJob();
    try {
      co_await tail;
    } catch (...) {
      // The job's failure belongs to its own handler.
    }
    if (!self) co_return std::shared_ptr<NoteStoreDatabase>();
  }
  if (!databaseOpenTask_.isValid()) co_return std::shared_ptr<NoteStoreDatabase>();
  const DatabaseTask openTask = databaseOpenTask_;
  const std::shared_ptr<NoteStoreDatabase> database = co_await openTask;
  if (!database) co_return std::shared_ptr<NoteStoreDatabase>();
  co_await database->awaitRecoveryReads();
  co_return database;
}

// Wraps activateLibraryReplacement in the coordinator's hold, if there is a coordinator. The
// storage does the restoring and is handed a callback with which it has the store close the
// damaged library.
QCoro::Task<LibraryRestoration> NoteStore::restoreLocalLibrary(LibraryRestoreConsent consent,
                                                               std::shared_ptr<LibraryRecoveryStorage> storage,
                                                               std::shared_ptr<LibraryRecoveryCoordinator> coordinator) {
  QPointer<NoteStore> self(this);
  const LibraryRestoreProposal proposal = consent.proposal;
  LibraryRestoreOperation operation = [self, consent](std::shared_ptr<NoteStoreDatabase> database, LibraryCorruption kind,
                                                      AccountRegistry& registry, LibraryRecoveryStorage& on) {
    LibraryRecoveryStorage::Operation close = [self, database] {
      // The store may be destroyed before the storage asks for the close.
      return self ? self->closeLibrarySource(database) : storeReleased();
    };
    return on.restore(consent, kind, registry, std::move(close));
  };
  std::optional<CoordinatorHold> hold;
  if (coordinator) hold = co_await CoordinatorHold::take(coordinator);
  std::optional<LibraryRestoration> restoration;
  std::exception_ptr failure;
  try {
    if (!self) throw platform::CancelledError();
    restoration = co_await activateLibraryReplacement(proposal.id, proposal.incident, proposal.generation,
                                                      proposal.source, AnalyticsRecoveryOutcome::restoredLocal,
                                                      storage, operation);
  } catch (...) {
    // A handler cannot contain co_await, so the failure is kept until the hold has been released,
    // then thrown on.
    failure = std::current_exception();
  }
  if (hold) co_await hold->release();
  if (failure) std::rethrow_exception(failure);
  co_return *restoration;
}

// Runs the operation that installs the replacement, empties the store, reopens it on the new file
// and marks the restoration activated once it has loaded. The failure path keeps a restoration
// that was already installed and leaves the database not ready.
QCoro::Task<LibraryRestoration> NoteStore::activateLibraryReplacement(
    document::Uuid id, document::Uuid incident, std::uint64_t generation, LibraryBackupSource source,
    AnalyticsRecoveryOutcome outcome, std::shared_ptr<LibraryRecoveryStorage> storage,
    LibraryRestoreOperation operation) {
  // The consent holds only while everything the user was shown still stands; a running recovery
  // counts as a stale consent too.
  const bool consentHolds =
      !recovery_.isLibraryRecoveryBusy() && preparedLibraryRestoreID_ == id && recovery_.libraryRecoveryIssue() &&
      recovery_.libraryRecoveryIssue()->id == incident && recovery_.libraryRecoveryIssue()->databaseURL == source.databaseURL &&
      recovery_.libraryRecoveryIssue()->diagnosis.kind() == LibraryFailureDiagnosis::Kind::corruption &&
      databaseGeneration_ == generation && backupRegistry_;
  if (!consentHolds) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
  QPointer<NoteStore> self(this);
  const LibraryCorruption kind = recovery_.libraryRecoveryIssue()->diagnosis.corruption();
  const std::shared_ptr<AccountRegistry> registry = backupRegistry_;
  // Set before the first suspension, so a second call is refused as stale. While it is set,
  // finishLoad leaves the issue and the backup hold alone; the end of this method settles both.
  recovery_.setLibraryRecoveryBusy(true);
  const std::shared_ptr<LibraryRecoveryStorage> restoreStorage =
      storage ? storage : std::make_shared<LibraryRecoveryStorage>(QUrl::fromLocalFile(registry->layout().root()));
  persistence_.cancelTimers();

  std::optional<LibraryRestoration> installed;
  std::exception_ptr failure;
  try {
    std::shared_ptr<NoteStoreDatabase> database;
    if (databaseOpenTask_.isValid()) {
      const DatabaseTask openTask = databaseOpenTask_;
      database = co_await openTask;
    }
    if (!self) throw platform::CancelledError();
    installed = co_await operation(database, kind, *registry, *restoreStorage);
    if (!self) throw platform::CancelledError();
    pendingLibraryActivation_ = PendingLibraryActivation{*installed, source, kind, outcome};
    // Must precede openDatabase, whose tasks it would otherwise clear. The raised generation also
    // makes loads of the old library drop their results.
    resetLibraryWorkingSet();
    // A replacement is never seeded with a welcome note or an import.
    openDatabase(installed->databaseURL, InitialContents{});
    if (initializationTask_.isValid()) {
      const platform::SharedTask<> initialization = initializationTask_;
      co_await initialization;
      if (!self) throw platform::CancelledError();
    }
    // A load that fails ends normally and reports through the store, so the finished task proves
    // nothing; these flags, cleared by the reset, do.
    if (!initialLoadComplete_ || !isDatabaseReady_) {
      if (libraryOpenFailure_) std::rethrow_exception(libraryOpenFailure_);
      throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::invalidJournal);
    }
    const LibraryRestoration restoration = *installed;
    // Comes last, once the replacement has been opened and loaded.
    co_await restoreStorage->markActivated(restoration);
  } catch (...) {
    failure = std::current_exception();
  }
  // With the store gone no member may be touched, even if the activation itself succeeded.
  if (!self) std::rethrow_exception(failure ? failure : std::make_exception_ptr(platform::CancelledError()));

  if (failure) {
    std::optional<LibraryRestoration> incomplete;
    // Rethrown to learn its type: an incomplete activation carries the restoration it got as far
    // as.
    try {
      std::rethrow_exception(failure);
    } catch (const LibraryActivationIncomplete& error) {
      incomplete = error.restoration();
    } catch (...) {
    }
    if (incomplete) {
      pendingLibraryActivation_ = PendingLibraryActivation{*incomplete, source, kind, outcome};
      resetLibraryWorkingSet();
      recovery_.setLastLibraryRecovery(*incomplete);
    } else if (installed) {
      recovery_.setLastLibraryRecovery(*installed);
    }
    // With nothing installed the existing issue stays as it was. Otherwise this failure is
    // recorded against the source library, which also voids the consent.
    if (incomplete || installed) recordLibraryFailure(failure, source.databaseURL);
    const document::Uuid reported = recovery_.libraryRecoveryIssue() ? recovery_.libraryRecoveryIssue()->id : incident;
    analytics_.reportLibraryRecovery(reported, kind, AnalyticsRecoveryOutcome::failed);
    setDatabaseReady(false);
    recovery_.setLibraryRecoveryBusy(false);
    std::rethrow_exception(failure);
  }

  // One main-thread turn: no issue, the new restoration, not busy, backups again.
  const document::Uuid reported = recovery_.libraryRecoveryIssue() ? recovery_.libraryRecoveryIssue()->id : incident;
  pendingLibraryActivation_.reset();
  recovery_.setLastLibraryRecovery(*installed);
  preparedLibraryRestoreID_.reset();
  recovery_.setLibraryRecoveryIssue(std::nullopt);
  libraryFailureCause_ = nullptr;
  analytics_.reportLibraryRecovery(reported, kind, outcome);
  recovery_.setLibraryRecoveryBusy(false);
  backupHold_.release();
  savedLibraryChanged();
  co_return *installed;
}

// Closes the database, if one was opened, and drops the open task that still leads to it. Throws
// when the store is destroyed during the close.
QCoro::Task<void> NoteStore::closeLibrarySource(std::shared_ptr<NoteStoreDatabase> database) {
  QPointer<NoteStore> self(this);
  if (database) {
    co_await database->closeForLibraryRecovery();
    if (!self) throw platform::CancelledError();
  }
  databaseOpenTask_ = {};
  // The library loaded from databaseURL is closed and is to be reloaded.
  if (initialLoadComplete_ && !syncReload_ && databaseURL_) syncReload_ = SyncReload{*databaseURL_, {}, false};
}

// Returns the store to its state before a load, without saving what it held.
void NoteStore::resetLibraryWorkingSet() {
  ++databaseGeneration_;
  renewEditingContext();
  renewArchiveContext();
  databaseOpenTask_ = {};
  initializationTask_ = {};
  libraryOpenFailure_ = nullptr;
  persistence_.detachQueue();
  // If kept, a load of the same URL would go through finishSyncReload, which writes the store's
  // pending edits into the library before reading it.
  syncReload_.reset();
  discardDeferredPersistence();
  cancelFallbackLookup();
  fallbackLookup_.reset();
  list_.clearPendingRemoval();
  persistence_.written().forgetAll();
  discardedDraftCreationDates_.clear();
  initialLoadComplete_ = false;
  setDatabaseReady(false);
  // The emptied list is not an edit to be saved.
  suppressSave_ = true;
  list_.setNotes({});
  list_.setSelection(std::nullopt);
  setCommits({});
  // Any other value tells loadInitialState that notes were typed while the library opened, and it
  // would merge instead of taking the loaded list.
  notesRevision_ = 0;
  persistence_.setHasUncommittedChanges(false);
  suppressSave_ = false;
  errors_.clearAll();
  // Reset directly as well, since a failed legacy import sets its message outside the slots.
  lastError_.reset();
  emit lastErrorChanged();
}

}  // namespace pallimer
