// Opening the library again on request: finishing an installed restore, reopening in place, or
// opening the active database afresh, after the registry has named it twice around a validation.
#include <QFileInfo>

#include "app/account_state/account_registry.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/note_store/note_store.h"
#include "app/note_store/coordinator_hold.h"
#include "app/note_store/library_validation.h"

namespace pallimer {
namespace {

// A library file of this name is given to the registry without a name of its own.
constexpr auto kDefaultLibraryName = "notes.vaskmere";

}  // namespace

// Runs retryOpen while holding the coordinator, if there is one. The failure is kept in a variable
// because a catch block cannot await: the hold is released first, then the error goes on to the
// caller.
QCoro::Task<void> NoteStore::retryLibraryOpen(std::shared_ptr<LibraryRecoveryCoordinator> coordinator) {
  if (!coordinator) {
    co_await retryOpen();
    co_return;
  }
  CoordinatorHold hold = co_await CoordinatorHold::take(coordinator);
  std::exception_ptr failure;
  try {
    co_await retryOpen();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hold.release();
  if (failure) std::rethrow_exception(failure);
}

// Quiesces the store, has the active library validated, and opens it in one of three ways: by
// finishing a pending restore, by reopening in place, or afresh. Success clears the incident and
// lets backups go on; failure records it again. Either way the busy flag is lowered if the store
// still exists.
QCoro::Task<void> NoteStore::retryOpen() {
  if (recovery_.isLibraryRecoveryBusy() || !recovery_.libraryRecoveryIssue()) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::busy);
  QPointer<NoteStore> self(this);
  // A copy, since the published issue is cleared or replaced on the way while its id and URL are
  // still needed.
  const LibraryRecoveryIssue issue = *recovery_.libraryRecoveryIssue();
  recovery_.setLibraryRecoveryBusy(true);
  // Passing false asks only for a completed first load; true also asks for a ready database. If
  // the condition fails, the error of the opening itself is preferred to the general one.
  const auto requireLoaded = [&](bool ready) {
    if (initialLoadComplete_ && (!ready || isDatabaseReady_)) return;
    if (libraryOpenFailure_) std::rethrow_exception(libraryOpenFailure_);
    throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::invalidJournal);
  };
  const auto openAfresh = [&](const QUrl& url) {
    resetLibraryWorkingSet();
    openDatabase(url, InitialContents{});
  };

  std::exception_ptr failure;
  try {
    const std::shared_ptr<NoteStoreDatabase> database = co_await quiesceForLibraryRecovery();
    if (!self) throw platform::CancelledError();
    std::shared_ptr<AccountRegistry> registry = backupRegistry_;
    if (!registry) {
      // The store failed before backups were configured: the registry of the library's folder.
      const QFileInfo file(issue.databaseURL.toLocalFile());
      std::optional<QString> name;
      // "work.vaskmere" is passed on as a name; the default name leaves it empty.
      if (file.fileName() != kDefaultLibraryName) name = file.fileName();
      registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(file.absolutePath()), name);
      configureLibraryBackups(registry);
    }
    const QUrl active = co_await registry->activeDatabaseURL();
    const LibraryValidation validation = co_await validateLibraryFile(active, registry);
    const std::exception_ptr invalid = validation.failure;
    if (invalid) std::rethrow_exception(invalid);
    const QUrl activeAgain = co_await registry->activeDatabaseURL();
    if (!self) throw platform::CancelledError();
    // If the active library changed during the validation, the result belongs to another file, and
    // opening the new one would skip its check.
    if (activeAgain != active) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);

    if (pendingLibraryActivation_) {
      const PendingLibraryActivation pending = *pendingLibraryActivation_;
      // The pending restore must belong to the incident being retried and to the library now
      // active; otherwise finishing it would touch a library it was not prepared for.
      if (pending.restoration.incident != issue.id || pending.source.databaseURL != active) {
        throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
      }
      const LibraryBackupSource current = co_await registeredSource(*registry, active);
      if (!self) throw platform::CancelledError();
      if (current != pending.source) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
      // The old database is closed before the restored files are reconciled and opened, so it no
      // longer uses them.
      if (database) co_await database->closeForLibraryRecovery();
      const auto storage = std::make_shared<LibraryRecoveryStorage>(QUrl::fromLocalFile(registry->layout().root()));
      const LibraryRestoration restoration = pending.restoration;
      const LibraryBackupSource source = pending.source;
      co_await storage->reconcileInstalledActivation(restoration, source, *registry);
      if (!self) throw platform::CancelledError();
      openAfresh(active);
      if (initializationTask_.isValid()) {
        const platform::SharedTask<> initialization = initializationTask_;
        co_await initialization;
        if (!self) throw platform::CancelledError();
      }
      // The restoration is marked as activated only after the library has loaded and its database
      // is ready. A restored file that fails to open therefore leaves by the exception, unmarked.
      requireLoaded(true);
      co_await storage->markActivated(restoration);
      if (!self) throw platform::CancelledError();
      recovery_.setLastLibraryRecovery(restoration);
      // Comes after the mark has succeeded, so a failed mark does not get as far as dropping the
      // pending activation.
      pendingLibraryActivation_.reset();
      analytics_.reportLibraryRecovery(issue.id, pending.kind, pending.outcome);
      requireLoaded(false);
    } else if (initialLoadComplete_ || syncReload_) {
      const bool sameLibrary = databaseURL_ == active || (syncReload_ && syncReload_->url == active);
      if (sameLibrary) {
        // Not busy while it reopens: a load that completes clears state as usual, one that fails
        // records a new incident.
        recovery_.setLibraryRecoveryIssue(std::nullopt);
        libraryFailureCause_ = nullptr;
        preparedLibraryRestoreID_.reset();
        recovery_.setLibraryRecoveryBusy(false);
        co_await reopen(active);
        if (!self) throw platform::CancelledError();
        requireLoaded(false);
      } else {
        if (database) co_await database->closeForLibraryRecovery();
        if (!self) throw platform::CancelledError();
        openAfresh(active);
      }
    } else {
      if (database) co_await database->closeForLibraryRecovery();
      if (!self) throw platform::CancelledError();
      openAfresh(active);
    }
    // The branches that open afresh only start the load; its result is awaited here. The task is
    // copied because the member may change during the wait.
    if (!initialLoadComplete_ && initializationTask_.isValid()) {
      const platform::SharedTask<> initialization = initializationTask_;
      co_await initialization;
      if (!self) throw platform::CancelledError();
    }
    requireLoaded(false);
  } catch (...) {
    failure = std::current_exception();
  }
  // With the store gone there is no state left to update, so only the error is passed on, or a
  // cancellation if there was none.
  if (!self) std::rethrow_exception(failure ? failure : std::make_exception_ptr(platform::CancelledError()));
  if (failure) {
    // The cause kept by the opening is recorded in preference to the error that ended this retry,
    // which may only say that the load did not complete.
    recordLibraryFailure(libraryOpenFailure_ ? libraryOpenFailure_ : failure, issue.databaseURL);
    recovery_.setLibraryRecoveryBusy(false);
    std::rethrow_exception(failure);
  }
  recovery_.setLibraryRecoveryIssue(std::nullopt);
  preparedLibraryRestoreID_.reset();
  libraryFailureCause_ = nullptr;
  recovery_.setLibraryRecoveryBusy(false);
  // The order matters: trackSavedLibraryChange returns early while an issue is published, the
  // recovery is busy or backups are held, so all three are cleared before the change is announced.
  backupHold_.release();
  savedLibraryChanged();
}

}  // namespace pallimer
