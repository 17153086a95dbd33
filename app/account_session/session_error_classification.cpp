/*
 * Sorts captured exceptions by rethrowing them and catching by type. The three refusal predicates
 * share accepts() and differ only in the flags they pass, while the two lookups below them read
 * the kind straight from one error type. Errors that match no listed case come back as false or as
 * nothing.
 */
#include "app/account_session/session_error_classification.h"

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_session/account_session_failure.h"

namespace pallimer {
namespace {

// The flags default to false, so a predicate accepts only the cases it names.
struct Accepted {
  bool invalidSession = false;
  bool profileAccountMismatch = false;
  bool serverRefusal = false;  // invalidProof, deviceUnknown, accountDeleting
  bool accountUnauthorized = false;
};

bool accepts(const std::exception_ptr& error, Accepted accepted) {
  // std::rethrow_exception must not be given a null pointer, so no error counts as no match.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AccountSessionFailure& failure) {
    return (accepted.invalidSession && failure.kind() == AccountSessionFailure::Kind::invalidSession) ||
           (accepted.profileAccountMismatch && failure.kind() == AccountSessionFailure::Kind::profileAccountMismatch);
  } catch (const EnrollmentError& failure) {
    // An EnrollmentError may carry no server answer; such a failure says nothing about the session
    // and is not a refusal.
    if (!accepted.serverRefusal || !failure.serverError()) return false;
    using Server = EnrollmentServerError::Kind;
    const Server kind = failure.serverError()->kind();
    return kind == Server::invalidProof || kind == Server::deviceUnknown || kind == Server::accountDeleting;
  } catch (const AccountClientError& failure) {
    return accepted.accountUnauthorized && failure.kind() == AccountClientError::Kind::unauthorized;
  } catch (...) {
    return false;
  }
}

}  // namespace

// An unauthorized AccountClientError gives false here, because accountUnauthorized stays unset,
// but true in the two predicates below.
bool isRenewalRefusal(const std::exception_ptr& error) {
  return accepts(error, {.invalidSession = true, .serverRefusal = true});
}

bool isSessionRefusal(const std::exception_ptr& error) {
  return accepts(error, {.invalidSession = true, .profileAccountMismatch = true, .serverRefusal = true,
                         .accountUnauthorized = true});
}

bool isDeviceSessionGone(const std::exception_ptr& error) {
  return accepts(error, {.invalidSession = true, .serverRefusal = true, .accountUnauthorized = true});
}

bool isAccountClientError(const std::exception_ptr& error, AccountClientError::Kind kind) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AccountClientError& failure) {
    return failure.kind() == kind;
  } catch (...) {
    return false;
  }
}

std::optional<EnrollmentServerError::Kind> serverRefusalOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EnrollmentError& failure) {
    // Without a server error this falls through to the empty result at the end.
    if (failure.serverError()) return failure.serverError()->kind();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace pallimer
