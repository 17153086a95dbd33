/*
 * Compares two head-first commit lists and turns the one bad outcome, a library behind its own
 * backup, into a thrown validation failure.
 */
#include "app/library_backup/library_lineage.h"

#include <algorithm>

#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_validation_failure.h"
#include "platform/async/utility_pool.h"

namespace pallimer {

// The order of the tests matters: two empty histories are current. Library {b, a} against backup
// {c, b, a} went back, since c is missing from the library and b is in the backup.
LibraryLineage libraryLineage(const std::vector<std::string>& library, const std::vector<std::string>& backup) {
  if (backup.empty() || std::ranges::find(library, backup.front()) != library.end()) return LibraryLineage::current;
  if (library.empty() || std::ranges::find(backup, library.front()) != backup.end()) return LibraryLineage::wentBack;
  return LibraryLineage::diverged;
}

QCoro::Task<void> refuseLibraryThatWentBack(LibraryBackupStorage& backups, LibraryBackupSource source) {
  bool refused = false;
  try {
    auto read = [&backups, &source] { return backups.lineage(source) == LibraryLineage::wentBack; };
    refused = co_await platform::runOnUtilityPool(std::move(read));
    if (refused) {
      const LibraryBackupIdentity identity = source.identity;
      const std::optional<LibraryBackupCopy> backup = co_await backups.accepted(identity);
      refused = backup.has_value();
    }
  } catch (...) {
    // A failed or cancelled check refuses nothing.
    co_return;
  }
  // Thrown outside the try block, whose catch would swallow it.
  if (refused) {
    throw LibraryValidationFailure(LibraryFailureDiagnosis::corruption(LibraryCorruption::storage),
                                   std::make_exception_ptr(LibraryWentBack()));
  }
}

}  // namespace pallimer
