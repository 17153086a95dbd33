// How a library's history stands to the history its own backup recorded. A library file cut short
// can open at an earlier state of itself, valid in every row: only its backup still knows the
// commits it lost. Such a library is damaged; a backup that holds commits its library lacks is
// never replaced by a newer capture.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/library_backup/library_backup_identity.h"

namespace pallimer {

class LibraryBackupStorage;

// Histories are commit hashes, head first, as vask_log yields them.
enum class LibraryLineage {
  current,   // the library holds the backup's head, or the backup holds no commit
  wentBack,  // the library's head is an older commit of the backup's (or it has none): it lost commits
  diverged,  // each holds a head the other lacks
};
LibraryLineage libraryLineage(const std::vector<std::string>& library, const std::vector<std::string>& backup);

// The cause of the damage diagnosed in a library that went back in time.
class LibraryWentBack : public std::exception {
 public:
  const char* what() const noexcept override { return "the library holds an older state than its backup"; }
};

// Throws LibraryValidationFailure with corruption(storage) and a LibraryWentBack cause when the
// library of source went back in time against its published backup in backups and that backup is
// intact, so that a restore can give the lost commits back. Cheap while the library holds the
// backup's head (LibraryBackupStorage::lineage); the backup is proven whole only once the library
// lacks it. A library without such a backup, or whose history cannot be read, passes: opening or
// validating it decides. Reads both files, writes neither.
QCoro::Task<void> refuseLibraryThatWentBack(LibraryBackupStorage& backups, LibraryBackupSource source);

}  // namespace pallimer
