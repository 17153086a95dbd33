/*
 * Runs a table of failures through the three predicates that sort an account failure: a
 * cancellation, an unavailable service, or a deletion already in progress. Each row pairs one
 * exception with the answer expected from each predicate, and the single test asks all three about
 * every row. A row expects at most one true answer, and a row of three false answers is a failure
 * that none of the predicates may claim.
 */
#include "app/account_settings/account_failure_classification.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_session/account_session_failure.h"
#include "app/browser_login/apple_credential_provider.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"

namespace pallimer {
namespace {

struct ClassificationCase {
  const char* name;
  std::exception_ptr error;
  bool cancellation;
  bool unavailable;
  bool deletionInProgress;
};

// Wraps the refusal in an EnrollmentError, so the predicates have to look inside the outer error
// to tell one refusal from another.
std::exception_ptr server(EnrollmentServerError refusal) { return std::make_exception_ptr(EnrollmentError::server(refusal)); }

TEST(AccountFailureClassification, EachFailureHasOneMeaning) {
  using Provider = AppleCredentialProviderError;
  using Session = AccountSessionFailure;
  using Server = EnrollmentServerError;
  // Near misses sit side by side. Of the session failures, operationInProgress and staleOperation
  // count as cancellations but signedOut does not. Of the server answers, 502 and 503 count as
  // unavailable but 500 does not.
  const ClassificationCase cases[] = {
      {"task cancelled", std::make_exception_ptr(platform::CancelledError()), true, false, false},
      {"provider cancelled", std::make_exception_ptr(Provider(Provider::Kind::cancelled)), true, false, false},
      {"operation in progress", std::make_exception_ptr(Session(Session::Kind::operationInProgress)), true, false, false},
      {"stale operation", std::make_exception_ptr(Session(Session::Kind::staleOperation)), true, false, false},
      {"session signed out", std::make_exception_ptr(Session(Session::Kind::signedOut)), false, false, false},
      {"timed out", std::make_exception_ptr(platform::HttpError(platform::HttpError::Kind::timedOut)), false, true, false},
      {"no TLS", std::make_exception_ptr(platform::HttpError(platform::HttpError::Kind::tlsFailed)), false, true, false},
      {"provider unavailable", std::make_exception_ptr(Provider(Provider::Kind::serviceUnavailable)), false, true, false},
      {"client unavailable", std::make_exception_ptr(AccountClientError::serviceUnavailable()), false, true, false},
      {"service 503", server(Server::unavailable(503)), false, true, false},
      {"service 502", server(Server::unavailable(502)), false, true, false},
      {"other status", server(Server::httpStatus(500)), false, false, false},
      {"deletion in progress", server(Server(Server::Kind::deletionInProgress)), false, false, true},
      {"account deleting", server(Server(Server::Kind::accountDeleting)), false, false, true},
      {"not logged in", std::make_exception_ptr(EnrollmentError::notLoggedIn()), false, false, false},
      {"anything else", std::make_exception_ptr(std::runtime_error("other")), false, false, false},
  };
  for (const auto& c : cases) {
    // All rows share one test, so the trace is what names the row when an expectation fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAccountCancellation(c.error), c.cancellation);
    EXPECT_EQ(isAccountServiceUnavailable(c.error), c.unavailable);
    EXPECT_EQ(isAccountDeletionInProgress(c.error), c.deletionInProgress);
  }
}

}  // namespace
}  // namespace pallimer
