#include "app/library_backup/library_backup_failure.h"

namespace pallimer {

// Diagnostic names of the cases, for logs; the user never sees them.
const char* LibraryBackupFailure::what() const noexcept {
  switch (kind_) {
    case Kind::posix: return "library backup: system call failed";
    case Kind::unsafePath: return "library backup: unsafe path";
    case Kind::invalidMetadata: return "library backup: invalid metadata";
    case Kind::wrongLibrary: return "library backup: wrong library";
    case Kind::changedCandidate: return "library backup: changed candidate";
    case Kind::staleSource: return "library backup: stale source";
    case Kind::busy: return "library backup: busy";
  }
  return "library backup failure";
}

}  // namespace pallimer
