/*
 * Sorts a caught exception into the groups that the account operations turn into a notice or into
 * silence. Two helpers rethrow the stored exception to read the kind of a provider or session
 * failure, and the predicates combine them with the shared checks for cancellation, transfer and
 * service errors. The error must not be null, since rethrowing a null exception_ptr is undefined.
 * The groups overlap: operationInProgress is both a cancellation and a session operation in
 * progress, so a caller that treats the two differently has to test the narrower one first.
 */
#include "app/account_settings/account_failure_classification.h"

#include <optional>

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_session/account_session_failure.h"
#include "app/account_session/session_error_classification.h"
#include "app/browser_login/apple_credential_provider.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"

namespace pallimer {
namespace {

// An exception_ptr can be examined only by rethrowing it. Any other type gives nullopt, which
// compares unequal to every kind, so the callers can compare the result directly without testing
// it first.
std::optional<AppleCredentialProviderError::Kind> providerFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppleCredentialProviderError& failure) {
    return failure.kind();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<AccountSessionFailure::Kind> sessionFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountSessionFailure& failure) {
    return failure.kind();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

bool isAccountCancellation(const std::exception_ptr& error) {
  const auto session = sessionFailure(error);
  return isErrorOf<platform::CancelledError>(error) ||
         providerFailure(error) == AppleCredentialProviderError::Kind::cancelled ||
         session == AccountSessionFailure::Kind::operationInProgress ||
         session == AccountSessionFailure::Kind::staleOperation;
}

bool isAccountServiceUnavailable(const std::exception_ptr& error) {
  // A cancelled transfer is a CancelledError, never an HttpError.
  return isErrorOf<platform::HttpError>(error) ||
         providerFailure(error) == AppleCredentialProviderError::Kind::serviceUnavailable ||
         isAccountClientError(error, AccountClientError::Kind::serviceUnavailable) ||
         serverRefusalOf(error) == EnrollmentServerError::Kind::unavailable;
}

bool isAccountDeletionInProgress(const std::exception_ptr& error) {
  const auto refusal = serverRefusalOf(error);
  return refusal == EnrollmentServerError::Kind::deletionInProgress ||
         refusal == EnrollmentServerError::Kind::accountDeleting;
}

bool isAppleAuthorizationRejected(const std::exception_ptr& error) {
  return serverRefusalOf(error) == EnrollmentServerError::Kind::appleAuthorizationRejected;
}

bool isSessionOperationInProgress(const std::exception_ptr& error) {
  return sessionFailure(error) == AccountSessionFailure::Kind::operationInProgress;
}

}  // namespace pallimer
