/*
 * Maps the kind stored in a restore error to a string literal, so asking for the text allocates
 * nothing and the pointer stays valid after the exception is gone.
 */
#include "app/library_backup/library_restore_failure.h"

namespace pallimer {

// Diagnostic names of the cases, for logs; the user never sees them.
const char* LibraryRestoreFailure::what() const noexcept {
  switch (kind_) {
    case Kind::notCorruption: return "library restore: not corruption";
    case Kind::noLocalCopy: return "library restore: no local copy";
    case Kind::staleConsent: return "library restore: stale consent";
    case Kind::busy: return "library restore: busy";
    case Kind::evidenceIncomplete: return "library restore: evidence incomplete";
    case Kind::invalidJournal: return "library restore: invalid journal";
    case Kind::localCopyAvailable: return "library restore: local copy available";
    case Kind::authenticationRequired: return "library restore: authentication required";
    case Kind::remoteUnavailable: return "library restore: remote unavailable";
    case Kind::staleRemote: return "library restore: stale remote";
  }
  // Reached only when kind_ holds a value outside the enumerators, as a cast could make. Without a
  // default label, compilers can warn about a kind that has no text.
  return "library restore failure";
}

}  // namespace pallimer
