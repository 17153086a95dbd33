// Which failures mean that the service no longer accepts this device's session. Each predicate
// accepts an exact list of error cases and nothing else, and never throws:
//
//   error                                             renewal refusal   session refusal   device session gone
//   AccountSessionFailure invalidSession                   yes               yes                yes
//   AccountSessionFailure profileAccountMismatch           -                 yes                -
//   EnrollmentError server invalidProof                    yes               yes                yes
//   EnrollmentError server deviceUnknown                   yes               yes                yes
//   EnrollmentError server accountDeleting                 yes               yes                yes
//   AccountClientError unauthorized                        -                 yes                yes
//
// A renewal refusal ends the session; a session refusal ends a restored one; a device session that
// is gone finishes its queued unbind without asking the service again. Which sync failures are
// unauthorized is for the sync layer to say (app/account_sync/sync_unauthorized.h).
#pragma once

#include <exception>
#include <optional>

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_error.h"

namespace pallimer {

bool isRenewalRefusal(const std::exception_ptr& error);
bool isSessionRefusal(const std::exception_ptr& error);
bool isDeviceSessionGone(const std::exception_ptr& error);
// True for an AccountClientError of that kind.
bool isAccountClientError(const std::exception_ptr& error, AccountClientError::Kind kind);
// The service's refusal an EnrollmentError carries; nothing for any other error.
std::optional<EnrollmentServerError::Kind> serverRefusalOf(const std::exception_ptr& error);

template <typename Error>
bool isErrorOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace pallimer
