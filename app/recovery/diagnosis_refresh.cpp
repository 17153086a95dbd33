// Revalidating the library named by the published issue, for the recovery dialogs.
#include "app/note_store/note_store.h"
#include "app/recovery/library_validation.h"

namespace pallimer {

QCoro::Task<void> NoteStore::refreshLibraryDiagnosis() {
  if (!libraryRecoveryIssue_ || isLibraryRecoveryBusy_) co_return;
  QPointer<NoteStore> self(this);
  const LibraryRecoveryIssue issue = *libraryRecoveryIssue_;
  const LibraryValidation validation = co_await validateLibraryFile(issue.databaseURL, backupRegistry_);
  const std::exception_ptr failure = validation.failure;
  // A recording or a recovery that came meanwhile wins.
  if (!self || !libraryRecoveryIssue_ || libraryRecoveryIssue_->id != issue.id) co_return;
  if (failure) {
    recordLibraryFailure(failure, issue.databaseURL);
    co_return;
  }
  // A file that validates now still failed to open: only a reopen or a restore ends the incident.
  setLibraryRecoveryIssue(LibraryRecoveryIssue{issue.id, issue.databaseURL, LibraryFailureDiagnosis::unknown()});
  preparedLibraryRestoreID_.reset();
}

}  // namespace pallimer
