// Replacing a damaged library of an account by the account's copy, downloaded by the account
// database coordinator: the proposal, its cancellation and the restore.
#include "app/account_state/account_registry.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/library_backup/library_validation_failure.h"
#include "app/account_database/values/account_database_coordinator_failure.h"
#include "document/fresh_uuid.h"
#include "app/note_store/note_store.h"
#include "app/account_database/library_recovery_coordinator.h"
#include "app/note_store/coordinator_hold.h"
#include "app/note_store/library_validation.h"

namespace pallimer {
namespace {

// Installs the confirmed copy while the recovery holds the coordinator; the coordinator proves the
// copy once before the restore storage starts and once more right before the installation.
QCoro::Task<LibraryRestoration> installRemoteCopy(LibraryRemoteRestoreConsent consent, APISession session,
                                                  std::shared_ptr<LibraryRecoveryCoordinator> coordinator,
                                                  LibraryCorruption kind, LibraryRecoveryStorage& storage,
                                                  LibraryRecoveryStorage::Operation closeSource) {
  // Asked before anything else: without the hold neither the copy is validated nor the restore
  // storage touched, and the caller gets operationInProgress.
  const bool held = co_await coordinator->holdsLibraryRecovery();
  if (!held) throw AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::operationInProgress);
  const LibraryRemoteCopy copy = consent.proposal.copy;
  co_await coordinator->validateRemoteLibraryRecovery(copy, session, true);
  // The proposal names the source twice, in itself and in its copy. A copy fetched for another
  // library is refused here, before the storage sees it.
  if (copy.source != consent.proposal.source) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleRemote);
  // Holds its own copies, because the storage is the one to run it, after this function has handed
  // it over.
  LibraryRecoveryStorage::Operation beforeInstall = [coordinator, copy, session] {
    return coordinator->validateRemoteLibraryRecovery(copy, session, true);
  };
  co_return co_await storage.restoreRemote(consent, kind, coordinator->registry(), beforeInstall, closeSource);
}


}  // namespace

// Confirms that the file is damaged, downloads the account's copy and ties the proposal to the
// generation, issue and file stamp seen before the download. A failure after the download discards
// the copy. On success the proposal's id is remembered, and cancelRemoteLibraryRestore acts only
// on that id.
QCoro::Task<LibraryRemoteRestoreProposal> NoteStore::prepareRemoteLibraryRestore(
    APISession session, std::shared_ptr<LibraryRecoveryCoordinator> coordinator, platform::CancellationToken cancel) {
  // A recovery under way, no issue and no registry are all refused as busy. This comes before the
  // flag is raised, so a refused call never lowers the flag of the running one.
  if (recovery_.isLibraryRecoveryBusy() || !recovery_.libraryRecoveryIssue() || !backupRegistry_) {
    throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::busy);
  }
  QPointer<NoteStore> self(this);
  // A copy, because the issue may be cleared or replaced during the waits below; its id is
  // compared after the download.
  const LibraryRecoveryIssue first = *recovery_.libraryRecoveryIssue();
  const std::shared_ptr<AccountRegistry> registry = backupRegistry_;
  // Raised before the first wait, so a second call made meanwhile is refused above.
  recovery_.setLibraryRecoveryBusy(true);

  std::optional<LibraryRemoteRestoreProposal> proposal;
  std::optional<LibraryRemoteCopy> downloaded;
  // A catch block cannot contain co_await, so the error is kept here and the cleanup, which has to
  // wait, follows the try.
  std::exception_ptr failure;
  try {
    const std::shared_ptr<NoteStoreDatabase> quiesced = co_await quiesceForLibraryRecovery();
    // The store may be destroyed during a wait, so self is tested before members are used again.
    if (!self) throw platform::CancelledError();
    const std::uint64_t generation = databaseGeneration_;
    const LibraryBackupSource source = co_await registeredSource(*registry, first.databaseURL);
    // The recorded issue is not enough: the file is validated afresh. The test is inverted here,
    // since a library that passes has nothing to replace and ends as notCorruption.
    const LibraryValidation validation = co_await validateLibraryFile(source.databaseURL, registry);
    const std::exception_ptr invalid = validation.failure;
    if (!self) throw platform::CancelledError();
    if (!invalid) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::notCorruption);
    // The failure is recorded whatever its kind, but only corruption goes on to the download. An
    // operational one is rethrown as it came.
    recordLibraryFailure(invalid, source.databaseURL);
    if (LibraryFailureDiagnosis::classify(invalid).kind() != LibraryFailureDiagnosis::Kind::corruption) {
      std::rethrow_exception(invalid);
    }
    // Read before the download, so a file changed while it ran shows up as a different stamp.
    const LibraryFileStamp stamp = LibraryFileStamp::read(source.databaseURL);

    downloaded = co_await coordinator->fetchRemoteLibraryRecovery(source, session);
    // The token is read only after the download: a cancel during it takes effect here and leads to
    // the discard below.
    if (!self) throw platform::CancelledError();
    // Everything the proposal rests on is read again after the download.
    cancel.throwIfCancelled();
    // If issue A was replaced by issue B during the download, the ids differ and the proposal is
    // stale even when the generation stayed the same.
    if (databaseGeneration_ != generation || !recovery_.libraryRecoveryIssue() || recovery_.libraryRecoveryIssue()->id != first.id) {
      throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
    }
    const LibraryBackupSource again = co_await registeredSource(*registry, first.databaseURL);
    if (!self) throw platform::CancelledError();
    if (again != source || LibraryFileStamp::read(source.databaseURL) != stamp) {
      throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
    }
    proposal = LibraryRemoteRestoreProposal{freshUuid(), first.id, source, generation, stamp, *downloaded};
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure before or during the download leaves downloaded empty, and there is nothing to
  // discard.
  if (failure && downloaded) {
    const LibraryRemoteCopy copy = *downloaded;
    co_await coordinator->discardRemoteLibraryRecovery(copy);
  }
  // Lowered only after the discard, so no new preparation starts while the old copy is being
  // removed.
  if (self) recovery_.setLibraryRecoveryBusy(false);
  if (failure) std::rethrow_exception(failure);
  // Without a failure the proposal is set. A later preparation overwrites the id, and the earlier
  // proposal can then no longer be cancelled.
  preparedLibraryRestoreID_ = proposal->id;
  co_return *proposal;
}

QCoro::Task<void> NoteStore::cancelRemoteLibraryRestore(LibraryRemoteRestoreProposal proposal,
                                                        std::shared_ptr<LibraryRecoveryCoordinator> coordinator) {
  if (preparedLibraryRestoreID_ != proposal.id) co_return;  // the download stays with the coordinator
  // Forgotten before the wait, so a second cancel of the same proposal returns above and neither
  // reports nor discards again.
  preparedLibraryRestoreID_.reset();
  // The corruption is read only once the kind is known to be one. With the issue gone, the copy is
  // still discarded but no outcome is reported.
  if (recovery_.libraryRecoveryIssue() && recovery_.libraryRecoveryIssue()->diagnosis.kind() == LibraryFailureDiagnosis::Kind::corruption) {
    analytics_.reportLibraryRecovery(recovery_.libraryRecoveryIssue()->id, recovery_.libraryRecoveryIssue()->diagnosis.corruption(),
                                     AnalyticsRecoveryOutcome::cancelled);
  }
  const LibraryRemoteCopy copy = proposal.copy;
  co_await coordinator->discardRemoteLibraryRecovery(copy);
}

QCoro::Task<LibraryRestoration> NoteStore::restoreRemoteLibrary(LibraryRemoteRestoreConsent consent, APISession session,
                                                                std::shared_ptr<LibraryRecoveryCoordinator> coordinator,
                                                                std::shared_ptr<LibraryRecoveryStorage> storage) {
  QPointer<NoteStore> self(this);
  const LibraryRemoteRestoreProposal proposal = consent.proposal;
  LibraryRestoreOperation operation = [self, consent, session, coordinator](
                                          std::shared_ptr<NoteStoreDatabase> database, LibraryCorruption kind,
                                          AccountRegistry&, LibraryRecoveryStorage& on) {
    // The store may be gone when the storage asks for the source to be closed; storeReleased then
    // stands in for it.
    LibraryRecoveryStorage::Operation close = [self, database] {
      return self ? self->closeLibrarySource(database) : storeReleased();
    };
    return installRemoteCopy(consent, session, coordinator, kind, on, std::move(close));
  };
  // Taken before the activation, because installRemoteCopy throws unless the coordinator holds the
  // recovery.
  CoordinatorHold hold = co_await CoordinatorHold::take(coordinator);
  std::optional<LibraryRestoration> restoration;
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so that the hold is released even when the store vanished while it
    // was being taken.
    if (!self) throw platform::CancelledError();
    restoration = co_await activateLibraryReplacement(proposal.id, proposal.incident, proposal.generation,
                                                      proposal.source, AnalyticsRecoveryOutcome::restoredRemote,
                                                      storage, operation);
  } catch (...) {
    failure = std::current_exception();
  }
  // Discarded only after success and still under the hold; a failed restore leaves the copy with
  // the coordinator.
  if (!failure) {
    const LibraryRemoteCopy copy = proposal.copy;
    co_await coordinator->discardRemoteLibraryRecovery(copy);
  }
  co_await hold.release();
  if (failure) std::rethrow_exception(failure);
  co_return *restoration;
}

}  // namespace pallimer
