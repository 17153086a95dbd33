// Revalidating the library named by the published issue, for the recovery dialogs.
#include "app/note_store/note_store.h"
#include "app/note_store/library_validation.h"
#include "app/vaskmere/vaskmere_database.h"
#include "platform/async/utility_pool.h"

namespace pallimer {

QCoro::Task<void> NoteStore::refreshLibraryDiagnosis() {
  if (!recovery_.libraryRecoveryIssue() || recovery_.isLibraryRecoveryBusy()) co_return;
  QPointer<NoteStore> self(this);
  const LibraryRecoveryIssue issue = *recovery_.libraryRecoveryIssue();
  const LibraryValidation validation = co_await validateLibraryFile(issue.databaseURL, backupRegistry_);
  const std::exception_ptr failure = validation.failure;
  // The validation only reads: a library this process may not write passes it and still cannot open.
  bool writable = true;
  if (!failure) {
    auto access = [path = issue.databaseURL.toLocalFile().toStdString()] { return Vaskmere::isWritable(path); };
    writable = co_await platform::runOnUtilityPool(std::move(access));
  }
  // A recording or a recovery that came meanwhile wins.
  if (!self || !recovery_.libraryRecoveryIssue() || recovery_.libraryRecoveryIssue()->id != issue.id) co_return;
  if (failure) {
    recordLibraryFailure(failure, issue.databaseURL);
    co_return;
  }
  // A file that validates now still failed to open: only a reopen or a restore ends the incident.
  const LibraryFailureDiagnosis diagnosis =
      writable ? LibraryFailureDiagnosis::unknown()
               : LibraryFailureDiagnosis::operational(LibraryOperationalFailure::permission);
  recovery_.setLibraryRecoveryIssue(LibraryRecoveryIssue{issue.id, issue.databaseURL, diagnosis});
  preparedLibraryRestoreID_.reset();
}

}  // namespace pallimer
