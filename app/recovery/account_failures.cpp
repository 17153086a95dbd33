/*
 * Turns the kind of a session or sync provisioning failure into the text that what() returns. The
 * texts are string literals, so the pointer stays valid after the exception is gone and building
 * it cannot throw, as noexcept demands.
 */
#include "app/recovery/account_session_state.h"
#include "app/recovery/account_sync_provisioning_failure.h"

namespace pallimer {

const char* AccountSessionFailure::what() const noexcept {
  switch (kind_) {
    case Kind::operationInProgress: return "operationInProgress";
    case Kind::signedOut: return "signedOut";
    case Kind::staleOperation: return "staleOperation";
    case Kind::invalidSession: return "invalidSession";
    case Kind::profileAccountMismatch: return "profileAccountMismatch";
    case Kind::deviceBoundToOtherUser: return "deviceBoundToOtherUser";
  }
  // Reached only when kind_ holds a value outside the enumerators.
  return "AccountSessionFailure";
}

const char* HttpAccountSyncProvisioningFailure::what() const noexcept {
  switch (kind_) {
    case Kind::http: return "http";
    case Kind::invalidConfiguration: return "invalidConfiguration";
    case Kind::invalidAccount: return "invalidAccount";
    case Kind::invalidResponse: return "invalidResponse";
  }
  return "HttpAccountSyncProvisioningFailure";
}

}  // namespace pallimer
