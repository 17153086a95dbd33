// How the account settings sort the failures of the session's operations. Each predicate inspects
// the error's type and case; an error of any other type gives false.
#pragma once

#include <exception>

namespace pallimer {

// The task's cancellation, the Apple provider's cancelled, and the session's operationInProgress
// and staleOperation: ends without a notice.
bool isAccountCancellation(const std::exception_ptr& error);
// Any transfer without an answer, the provider's and the account client's serviceUnavailable, and
// the service's unavailable refusal with any status.
bool isAccountServiceUnavailable(const std::exception_ptr& error);
// The service's deletionInProgress and accountDeleting refusals.
bool isAccountDeletionInProgress(const std::exception_ptr& error);
bool isAppleAuthorizationRejected(const std::exception_ptr& error);
bool isSessionOperationInProgress(const std::exception_ptr& error);

}  // namespace pallimer
