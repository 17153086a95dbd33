// How failed activations are read: status, offline, retry and decision, case by case.
#include "app/sync_scheduling/sync_failure_classification.h"

#include <gtest/gtest.h>

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/account_session/account_session_failure.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "app/sync_scheduling/sync_delays.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"

namespace pallimer {
namespace {

// Sets only the status and leaves the rest of the record at its defaults, so cases built from it
// differ in nothing but what the classifiers read as the HTTP status.
VaskmereSyncError recordWithStatus(std::optional<std::int64_t> status) {
  VaskmereSyncError record;
  record.httpStatus = status;
  return record;
}

// One failure with the answer expected from each of the four classifiers. An empty status means
// the failure carries no HTTP status.
struct Case {
  const char* name;
  std::exception_ptr error;
  std::optional<std::int64_t> status;
  bool offline;
  // Expected from endsSyncWithoutRetry. The word is reserved only in certain class and function
  // declarations, so it is a legal field name.
  bool final;
  bool decision;
};

TEST(SyncFailureClassification, ReadsEachKindOfFailure) {
  using Transport = AccountSyncTransportFailure;
  // The columns after the error are status, offline, final and decision. A sync failure with no
  // status counts as offline, while one with 503 does not. A missing status is not enough by
  // itself, though: the invalid provisioning response has none and is still not offline. Among the
  // session failures, signed out and stale end the sync, but an invalid session does not.
  const Case cases[] = {
      {"http error", std::make_exception_ptr(platform::HttpError(platform::HttpError::Kind::connectionFailed)), {}, true, false, false},
      {"route draining", std::make_exception_ptr(Transport::routeDraining()), {}, true, false, false},
      {"sync 503", std::make_exception_ptr(Transport::sync(recordWithStatus(503), {})), 503, false, false, false},
      {"sync 500", std::make_exception_ptr(Transport::sync(recordWithStatus(500), {})), 500, false, false, false},
      {"sync without status", std::make_exception_ptr(Transport::sync(recordWithStatus({}), {})), {}, true, false, false},
      {"publication unknown 502", std::make_exception_ptr(Transport::publicationUnknown(recordWithStatus(502), "c")), 502, false, false, false},
      {"provisioning 503", std::make_exception_ptr(HTTPAccountSyncProvisioningFailure::http(503)), 503, false, false, false},
      {"provisioning invalid", std::make_exception_ptr(HTTPAccountSyncProvisioningFailure::invalidResponse()), {}, false, false, false},
      {"decision", std::make_exception_ptr(AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision)), {}, false, false, true},
      {"cancelled", std::make_exception_ptr(platform::CancelledError()), {}, false, true, false},
      {"signed out", std::make_exception_ptr(AccountSessionFailure(AccountSessionFailure::Kind::signedOut)), {}, false, true, false},
      {"stale", std::make_exception_ptr(AccountSessionFailure(AccountSessionFailure::Kind::staleOperation)), {}, false, true, false},
      {"invalid session", std::make_exception_ptr(AccountSessionFailure(AccountSessionFailure::Kind::invalidSession)), {}, false, false, false},
  };
  for (const auto& c : cases) {
    // Adds the case name to whichever of the four checks fails, since they all share the same
    // source lines.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(syncFailureHttpStatus(c.error), c.status);
    EXPECT_EQ(isOfflineSyncFailure(c.error), c.offline);
    EXPECT_EQ(endsSyncWithoutRetry(c.error), c.final);
    EXPECT_EQ(needsOtherAccountDecision(c.error), c.decision);
  }
}

TEST(SyncDelays, BackOffToTheirCaps) {
  // Attempts count from 1 and the delay is 2 to the power of the attempt: attempt 5 waits 32
  // seconds, and attempt 6 would wait 64 but is held at 60.
  const int retries[] = {2, 4, 8, 16, 32, 60, 60, 60};
  for (int attempt = 1; attempt <= 8; ++attempt)
    EXPECT_EQ(syncRetryDelay(attempt), std::chrono::seconds(retries[attempt - 1])) << attempt;
  // Here the count starts at 0 and the delay is 30 seconds doubled per attempt: 3 gives 240, and 4
  // would give 480 but is held at 300.
  const int checks[] = {30, 60, 120, 240, 300, 300};
  for (int attempts = 0; attempts <= 5; ++attempts)
    EXPECT_EQ(headCheckDelay(attempts), std::chrono::seconds(checks[attempts])) << attempts;
}

}  // namespace
}  // namespace pallimer
