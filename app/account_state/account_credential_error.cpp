/*
 * Maps each failure kind to a string literal, so what() allocates nothing, keeps its noexcept
 * promise and returns a pointer that outlives the error.
 */
#include "app/account_state/account_credential_error.h"

namespace pallimer {

const char* AccountCredentialError::what() const noexcept {
  switch (kind_) {
    case Kind::invalidNamespace: return "account credentials: invalidNamespace";
    case Kind::invalidAccount: return "account credentials: invalidAccount";
    case Kind::sessionAccountMismatch: return "account credentials: sessionAccountMismatch";
    case Kind::sessionIdentityMismatch: return "account credentials: sessionIdentityMismatch";
    case Kind::noPendingIdentity: return "account credentials: noPendingIdentity";
    case Kind::pendingIdentityMayBeBound: return "account credentials: pendingIdentityMayBeBound";
    case Kind::pendingIdentityChanged: return "account credentials: pendingIdentityChanged";
    case Kind::pendingIdentityNotUncertain: return "account credentials: pendingIdentityNotUncertain";
  }
  // Reached just by a value outside the enumeration. Without a default case, compilers that check
  // enum switches can point out a kind that was added but not handled.
  return "account credentials";
}

void PrintTo(const AccountCredentialError& error, std::ostream* out) { *out << error.what(); }

}  // namespace pallimer
