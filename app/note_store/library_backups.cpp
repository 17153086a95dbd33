// The note store's side of library backups: configuration, the bookkeeping of saved changes, the
// backup run and the check before a capture is published.
#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/note_store/note_store.h"
#include "app/note_store/note_store_library_backups.h"
#include "platform/async/work_before_exit.h"

namespace pallimer {

void NoteStoreLibraryBackups::savedLibraryChanged(NoteStore& store) { store.trackSavedLibraryChange(); }

void NoteStoreLibraryBackups::configureLibraryBackups(NoteStore& store, std::shared_ptr<AccountRegistry> registry) {
  store.configureLibraryBackups(std::move(registry));
}

// The old schedule stops before its registry, storage and remembered source are replaced, so it
// starts no run from a half-changed configuration. A null scheduler keeps the present one,
// stopped; followBackupSource starts it again once it has found the library's source.
void NoteStore::configureLibraryBackups(std::shared_ptr<AccountRegistry> registry,
                                        std::unique_ptr<LibraryBackupScheduler> scheduler) {
  backupScheduler_->stop();
  if (scheduler) backupScheduler_ = std::move(scheduler);
  // With no source remembered, the next lookup cannot take the short path that only counts a
  // change: it checks the new storage and starts the schedule anew. The fingerprint goes too,
  // since it described a backup in the former storage.
  backupSource_.reset();
  backupFingerprint_.reset();
  backupRegistry_ = std::move(registry);
  backupStorage_ = std::make_shared<LibraryBackupStorage>(backupRegistry_->layout().root() + "/.recovery");
  savedLibraryChanged();
}

void NoteStore::catchUpLibraryBackups() { backupScheduler_->catchUp(); }

void NoteStore::trackSavedLibraryChange() {
  // The same conditions that end a lookup halfway also keep one from starting. They include the
  // missing URL, which is dereferenced below.
  if (backupHold_.isHeld() || recovery_.libraryRecoveryIssue() || recovery_.isLibraryRecoveryBusy() || !isDatabaseReady_ || !backupRegistry_ ||
      !backupStorage_ || !databaseURL_) {
    return;
  }
  // Nobody awaits this task. The generation is passed by value, so the lookup can tell after each
  // wait whether the library it was started for is still the open one.
  followBackupSource(this, backupRegistry_, backupStorage_, *databaseURL_, databaseGeneration_,
                                        backupLookups_.token());
}

// Finds which registered library the URL belongs to, then either counts a change or starts a
// schedule for it. The store may be destroyed during a wait, so it is reached only through self,
// and everything else the task needs is held by its own parameters.
QCoro::Task<void> NoteStore::followBackupSource(QPointer<NoteStore> self, std::shared_ptr<AccountRegistry> registry,
                                                std::shared_ptr<LibraryBackupStorage> storage, QUrl url,
                                                std::uint64_t generation, platform::CancellationToken cancel) {
  // Its reads run on the registry's and the storage's threads: the process waits for them at exit.
  const platform::WorkBeforeExit::Hold running = platform::WorkBeforeExit::hold();
  std::optional<LibraryBackupSource> found;
  try {
    const AccountRegistrySnapshot snapshot = co_await registry->load();
    found = co_await registry->backupSource(url, snapshot);
  } catch (...) {
    co_return;  // the next saved change asks again
  }
  const LibraryBackupSource source = *found;
  // A lookup started at generation 4 that resumes when the store is at 5 stops here, even if the
  // same URL was opened again.
  const auto stillOpen = [&] {
    return self && !self->backupHold_.isHeld() && self->databaseGeneration_ == generation && self->isDatabaseReady_;
  };
  if (!stillOpen()) co_return;
  // The common case: the schedule already backs up this library and counts one more change.
  if (self->backupSource_ == source) {
    self->backupScheduler_->markChanged();
    co_return;
  }
  // Set before the next wait: a change saved while the cleanup or the check is under way then
  // matches above and is counted, instead of starting a second lookup beside this one.
  self->backupSource_ = source;
  try {
    co_await storage->cleanupInterruptedCandidates();
  } catch (...) {
    co_return;
  }
  std::optional<LibraryBackupCopy> accepted;
  bool abandoned = false;
  try {
    const LibraryBackupIdentity identity = source.identity;
    accepted = co_await storage->accepted(identity, cancel);
  } catch (const platform::CancelledError&) {
    abandoned = true;
  } catch (...) {
    // An unreadable backup counts as none: the first run starts at once.
  }
  // An abandoned check says nothing of the backup: no run starts from it.
  if (abandoned) {
    // Forgetting the source makes the next saved change look it up afresh. The comparison leaves
    // alone a source that another lookup has set meanwhile.
    if (self && self->backupSource_ == source) self->backupSource_.reset();
    co_return;
  }
  if (!stillOpen()) co_return;
  // A fingerprint left from another library must not survive into this schedule, or backUpLibrary
  // could take its first run for unchanged. Without an accepted copy both the fingerprint and the
  // last date stay empty.
  self->backupFingerprint_.reset();
  std::optional<LibraryDate> lastBackup;
  if (accepted) {
    self->backupFingerprint_ = accepted->metadata.fingerprint;
    lastBackup = accepted->metadata.capturedAt;
  }
  // The lambda is no coroutine itself: it hands its captures on as parameters, which the
  // coroutine's own frame keeps through its waits. It holds the store weakly, so a schedule does
  // not prolong the store's life.
  LibraryBackupScheduler::Operation operation = [self, source, storage, registry](platform::CancellationToken cancel) {
    return runScheduledBackup(self, source, storage, registry, std::move(cancel));
  };
  self->backupScheduler_->start(lastBackup, std::move(operation));
}

QCoro::Task<void> NoteStore::runScheduledBackup(QPointer<NoteStore> self, LibraryBackupSource source,
                                                std::shared_ptr<LibraryBackupStorage> storage,
                                                std::shared_ptr<AccountRegistry> registry,
                                                platform::CancellationToken cancel) {
  // A capture under way when the process quits finishes, or ends at its cancellation, first.
  const platform::WorkBeforeExit::Hold running = platform::WorkBeforeExit::hold();
  if (!self) throw platform::CancelledError();
  co_await self->backUpLibrary(source, storage, registry, cancel);
}

// The generation catches a database opened anew, the source a change of the library followed;
// either alone would miss the other.
bool NoteStore::backupIsCurrent(const LibraryBackupSource& source, std::uint64_t generation) const {
  return !backupHold_.isHeld() && databaseGeneration_ == generation && isDatabaseReady_ && backupSource_ == source;
}

// Answers whether a finished capture still belongs to the open library. The store's own state is
// asked first and spares the registry's reads when it already says no; then the registry must
// still give the same source for the URL. A registry that cannot be read counts as no.
QCoro::Task<bool> NoteStore::backupStillCurrent(QPointer<NoteStore> self, LibraryBackupSource source,
                                                std::uint64_t generation, std::shared_ptr<AccountRegistry> registry) {
  if (!self || !self->backupIsCurrent(source, generation)) co_return false;
  try {
    const AccountRegistrySnapshot snapshot = co_await registry->load();
    const QUrl url = source.databaseURL;
    const LibraryBackupSource registered = co_await registry->backupSource(url, snapshot);
    co_return registered == source;
  } catch (...) {
    co_return false;
  }
}

// Backs up in three steps: wait for the open database, compare its fingerprint with that of the
// newest backup, and capture a copy only if they differ. Failures are thrown to the caller; those
// of the library file are also recorded in the store.
QCoro::Task<void> NoteStore::backUpLibrary(LibraryBackupSource source, std::shared_ptr<LibraryBackupStorage> storage,
                                           std::shared_ptr<AccountRegistry> registry,
                                           platform::CancellationToken cancel) {
  // The store can go away during any wait below, so self is tested after each one before a member
  // is touched.
  QPointer<NoteStore> self(this);
  const std::uint64_t generation = databaseGeneration_;
  if (backupHold_.isHeld() || !isDatabaseReady_ || backupSource_ != source || !databaseOpenTask_.isValid()) {
    throw LibraryBackupFailure(LibraryBackupFailure::Kind::staleSource);
  }
  // A copy of the task, as the member may be replaced by another opening while this one is
  // awaited.
  const DatabaseTask openTask = databaseOpenTask_;
  const std::shared_ptr<NoteStoreDatabase> database = co_await openTask;
  if (!self) throw platform::CancelledError();
  if (!database) throw LibraryBackupFailure(LibraryBackupFailure::Kind::staleSource);
  // Only a damaged or too new library reaches the user; every other failure is retried later.
  const auto recordFileFailure = [&](const std::exception_ptr& error) {
    if (databaseGeneration_ == generation && LibraryFailureDiagnosis::classify(error).isLibraryFileFailure()) {
      recordLibraryFailure(error, source.databaseURL);
    }
  };

  std::string fingerprint;
  std::exception_ptr failure;
  try {
    fingerprint = co_await database->recoveryFingerprint();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) throw platform::CancelledError();
  if (failure) {
    recordFileFailure(failure);
    std::rethrow_exception(failure);
  }
  // With no fingerprint remembered the two never match, so a library without a known backup is
  // always captured.
  if (backupFingerprint_ == fingerprint) co_return;  // unchanged since its newest backup

  const LibraryDate capturedAt(wallClock_());
  // The shared pointer in the capture keeps the database alive while the copy is made, even if the
  // store drops it.
  LibraryBackupStorage::Snapshot snapshot = [database](QUrl destination) {
    return database->recoverySnapshot(std::move(destination));
  };
  LibraryBackupStorage::StillCurrent stillCurrent = [self, source, generation, registry] {
    return backupStillCurrent(self, source, generation, registry);
  };
  std::optional<LibraryBackupCopy> copy;
  try {
    // Only a failure to read the source is caught, unwrapped for classification and wrapped again
    // below. Other errors, a cancellation among them, go straight to the caller and are not held
    // against the library.
    copy = co_await storage->capture(source, capturedAt, snapshot, stillCurrent, cancel);
  } catch (const LibrarySnapshotSourceFailure& sourceFailure) {
    failure = sourceFailure.cause();
  }
  if (!self) throw platform::CancelledError();
  if (failure) {
    recordFileFailure(failure);
    throw LibrarySnapshotSourceFailure(failure);
  }
  // Taken from the copy and not from the fingerprint read above, because the library may have
  // changed between the two. If another library was opened meanwhile, its own fingerprint is left
  // as it is.
  if (databaseGeneration_ == generation && backupSource_ == source) backupFingerprint_ = copy->metadata.fingerprint;
}

}  // namespace pallimer
