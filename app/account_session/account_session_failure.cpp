/*
 * Turns a failure's kind into fixed text, which what() and the test printer share; string literals
 * outlive the failure object.
 */
#include "app/account_session/account_session_failure.h"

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
  // Reached only by a value outside the listed kinds; the switch has no default.
  return "unknown";
}

void PrintTo(const AccountSessionFailure& failure, std::ostream* out) { *out << failure.what(); }

}  // namespace pallimer
