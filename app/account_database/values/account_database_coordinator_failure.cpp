/*
 * Turns each refusal's kind into a fixed log text through what(). A failure carries nothing but
 * its kind, so two of the same kind read alike in the log.
 */
#include "app/account_database/values/account_database_coordinator_failure.h"

namespace pallimer {

// Returns string literals, so nothing is allocated under noexcept and the pointer stays valid
// after the exception object is gone.
const char* AccountDatabaseCoordinatorFailure::what() const noexcept {
  // Without a default label, a compiler that checks enum switches can point out a Kind added
  // without its text.
  switch (kind_) {
    case Kind::invalidRoute: return "account database: invalid route";
    case Kind::sessionAccountMismatch: return "account database: session account mismatch";
    case Kind::unavailableRemote: return "account database: unavailable remote";
    case Kind::bootstrapInProgress: return "account database: bootstrap in progress";
    case Kind::anonymousSourceClaimed: return "account database: anonymous source claimed";
    case Kind::missingCheckpoint: return "account database: missing checkpoint";
    case Kind::invalidCheckpoint: return "account database: invalid checkpoint";
    case Kind::bootstrapDidNotComplete: return "account database: bootstrap did not complete";
    case Kind::unpublishedBootstrap: return "account database: unpublished bootstrap";
    case Kind::incompatibleIncomingDatabase: return "account database: incompatible incoming database";
    case Kind::operationInProgress: return "account database: operation in progress";
    case Kind::otherAccountRequiresDecision: return "account database: other account requires decision";
  }
  // Reached only when kind_ holds a value outside the enumerators.
  return "account database: failure";
}

}  // namespace pallimer
