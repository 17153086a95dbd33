#include "app/library_backup/library_lineage.h"

#include <algorithm>

#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "platform/async/utility_pool.h"

namespace pallimer {

LibraryLineage libraryLineage(const std::vector<std::string>& library, const std::vector<std::string>& backup) {
  if (backup.empty() || std::ranges::find(library, backup.front()) != library.end()) return LibraryLineage::current;
  if (library.empty() || std::ranges::find(backup, library.front()) != backup.end()) return LibraryLineage::wentBack;
  return LibraryLineage::diverged;
}

QCoro::Task<void> refuseLibraryThatWentBack(LibraryBackupStorage& backups, LibraryBackupSource source) {
  std::optional<LibraryBackupCopy> backup;
  std::vector<std::string> history;
  try {
    const LibraryBackupIdentity identity = source.identity;
    backup = co_await backups.accepted(identity);
    if (!backup) co_return;
    const QUrl url = source.databaseURL;
    auto read = [url] { return LibraryRecoveryValidator::history(url); };
    history = co_await platform::runOnUtilityPool(std::move(read));
  } catch (...) {
    co_return;
  }
  if (libraryLineage(history, backup->validation.commitHashes) == LibraryLineage::wentBack) {
    throw LibraryValidationFailure(LibraryFailureDiagnosis::corruption(LibraryCorruption::storage),
                                   std::make_exception_ptr(LibraryWentBack()));
  }
}

}  // namespace pallimer
