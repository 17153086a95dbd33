// Preparing a restore from the library's local backup: the proposal the user confirms.
#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/library_backup/library_validation_failure.h"
#include "document/fresh_uuid.h"
#include "app/note_store/note_store.h"
#include "app/note_store/library_validation.h"

namespace pallimer {

// Checks that the library really is damaged, looks for a restorable backup and returns a proposal
// tied to the state it was made from. It throws busy when a recovery is under way, no issue is
// recorded or there is no registry.
QCoro::Task<LibraryRestoreProposal> NoteStore::prepareLocalLibraryRestore() {
  // Tested and set before the first suspension, so two preparations never both pass.
  if (recovery_.isLibraryRecoveryBusy() || !recovery_.libraryRecoveryIssue() || !backupRegistry_) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::busy);
  // The store can be destroyed while a step below is suspended. This pointer then reads null, so
  // it is tested before members are touched again after a wait.
  QPointer<NoteStore> self(this);
  // Copied because the recorded issue may change during the waits. The registry is copied too,
  // which keeps it alive for registeredSource, as that takes it by reference.
  const LibraryRecoveryIssue first = *recovery_.libraryRecoveryIssue();
  const std::shared_ptr<AccountRegistry> registry = backupRegistry_;
  recovery_.setLibraryRecoveryBusy(true);

  std::optional<LibraryRestoreProposal> proposal;
  std::exception_ptr failure;
  try {
    const std::shared_ptr<NoteStoreDatabase> quiesced = co_await quiesceForLibraryRecovery();
    const LibraryBackupSource source = co_await registeredSource(*registry, first.databaseURL);
    const LibraryValidation validation = co_await validateLibraryFile(source.databaseURL, registry);
    const std::exception_ptr invalid = validation.failure;
    if (!self) throw platform::CancelledError();
    // validateLibraryFile hands damage back in its result instead of throwing it, so an empty
    // failure means a usable library and no reason to restore.
    if (!invalid) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::notCorruption);
    recordLibraryFailure(invalid, source.databaseURL);
    // Only an issue diagnosed as corruption leads to a proposal; otherwise the caller gets the
    // validation error with its classification.
    if (!recovery_.libraryRecoveryIssue() || recovery_.libraryRecoveryIssue()->diagnosis.kind() != LibraryFailureDiagnosis::Kind::corruption) {
      throw LibraryValidationFailure(LibraryFailureDiagnosis::classify(invalid), invalid);
    }
    const document::Uuid incident = recovery_.libraryRecoveryIssue()->id;

    LibraryBackupStorage backups(registry->layout().root() + "/.recovery");
    const LibraryBackupIdentity identity = source.identity;
    const std::optional<LibraryBackupCopy> backup = co_await backups.restorable(identity);
    if (!backup) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::noLocalCopy);
    const LibraryBackupSource again = co_await registeredSource(*registry, first.databaseURL);
    if (!self) throw platform::CancelledError();
    // The waits since the first reading leave time for the registry to change. If it gave source A
    // then and gives B now, the validation was of A, so no proposal is made.
    if (again != source) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
    proposal = LibraryRestoreProposal{freshUuid(), incident, source, databaseGeneration_,
                                      LibraryFileStamp::read(source.databaseURL), *backup};
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) recovery_.setLibraryRecoveryBusy(false);
  if (failure) std::rethrow_exception(failure);
  // Reached only with the store alive: nothing suspends after the last test of self, and a store
  // lost earlier has left through the rethrow.
  preparedLibraryRestoreID_ = proposal->id;
  co_return *proposal;
}

// Both members are copied before the wait, and the coroutine holds the registry until
// registeredSource has finished with it.
QCoro::Task<LibraryBackupSource> NoteStore::currentLibraryRecoverySource() {
  if (!backupRegistry_ || !recovery_.libraryRecoveryIssue()) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
  const std::shared_ptr<AccountRegistry> registry = backupRegistry_;
  const QUrl url = recovery_.libraryRecoveryIssue()->databaseURL;
  co_return co_await registeredSource(*registry, url);
}

void NoteStore::cancelLibraryRestore(const LibraryRestoreProposal& proposal) {
  // Only the proposal prepared last counts: after P1 and then P2, cancelling P1 does nothing.
  // Cancelling P2 twice acts once, since the first call clears the id.
  if (preparedLibraryRestoreID_ != proposal.id) return;
  preparedLibraryRestoreID_.reset();
  if (recovery_.libraryRecoveryIssue() && recovery_.libraryRecoveryIssue()->diagnosis.kind() == LibraryFailureDiagnosis::Kind::corruption) {
    analytics_.reportLibraryRecovery(recovery_.libraryRecoveryIssue()->id, recovery_.libraryRecoveryIssue()->diagnosis.corruption(),
                                     AnalyticsRecoveryOutcome::cancelled);
  }
}

}  // namespace pallimer
