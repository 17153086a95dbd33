// Which sync failures earn one more run with a renewed session: exactly the account client's
// unauthorized, the provisioning client's http(401) and the transport's sync failure at HTTP 401.
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_session/account_session_failure.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "app/account_sync/sync_unauthorized.h"
#include "platform/async/cancellation.h"

namespace pallimer {
namespace {

using testing::errorOf;

// The status is optional so that a case can build a native error without any HTTP status, which
// must not be taken for a 401.
VaskmereSyncError nativeWithStatus(std::optional<std::int64_t> status) {
  VaskmereSyncError native;
  native.httpStatus = status;
  native.message = "remote said no";
  return native;
}

TEST(SyncUnauthorized, AcceptsExactlyTheThreeUnauthorizedAnswers) {
  using Provisioning = HTTPAccountSyncProvisioningFailure;
  using Transport = AccountSyncTransportFailure;
  // Most of the rejected rows sit close to an accepted one, and the kind of failure counts as much
  // as the number. AccountClientError::httpStatus(401) is refused although unauthorized() is
  // accepted, and a 401 inside publicationUnknown is refused although the same native error inside
  // sync is accepted. Whether a sync failure carries a commit makes no difference.
  const struct {
    const char* name;
    // Returns the exception as a pointer, the form in which isSyncUnauthorized takes it. The last
    // row returns a null pointer, so the predicate has to check for null before it rethrows:
    // rethrowing a null exception_ptr is undefined behaviour.
    std::function<std::exception_ptr()> error;
    bool unauthorized;
  } cases[] = {
      {"account unauthorized", [] { return errorOf(AccountClientError::unauthorized()); }, true},
      {"provisioning http 401", [] { return errorOf(Provisioning::http(401)); }, true},
      {"transport sync 401", [] { return errorOf(Transport::sync(nativeWithStatus(401), std::nullopt)); }, true},
      {"transport sync 401 with commit", [] { return errorOf(Transport::sync(nativeWithStatus(401), "abcd")); }, true},
      {"account httpStatus 401", [] { return errorOf(AccountClientError::httpStatus(401)); }, false},
      {"provisioning http 403", [] { return errorOf(Provisioning::http(403)); }, false},
      {"provisioning http 500", [] { return errorOf(Provisioning::http(500)); }, false},
      {"provisioning invalidAccount", [] { return errorOf(Provisioning::invalidAccount()); }, false},
      {"transport sync 403", [] { return errorOf(Transport::sync(nativeWithStatus(403), std::nullopt)); }, false},
      {"transport sync without status", [] { return errorOf(Transport::sync(nativeWithStatus(std::nullopt), {})); },
       false},
      {"publicationUnknown 401", [] { return errorOf(Transport::publicationUnknown(nativeWithStatus(401), "abcd")); },
       false},
      {"transport expiredSession", [] { return errorOf(Transport::expiredSession()); }, false},
      {"session invalidSession",
       [] { return errorOf(AccountSessionFailure(AccountSessionFailure::Kind::invalidSession)); }, false},
      {"session staleOperation",
       [] { return errorOf(AccountSessionFailure(AccountSessionFailure::Kind::staleOperation)); }, false},
      {"enrollment invalidProof",
       [] { return errorOf(EnrollmentError::server(EnrollmentServerError(EnrollmentServerError::Kind::invalidProof))); },
       false},
      {"cancelled", [] { return errorOf(platform::CancelledError()); }, false},
      {"another type", [] { return errorOf(std::runtime_error("401")); }, false},
      {"nothing", [] { return std::exception_ptr(); }, false},
  };
  // The runtime_error row carries the text "401" and is still expected to be false, so the
  // decision must rest on the exception's type and not on its message. A mismatch is reported
  // under the case's name and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(isSyncUnauthorized(c.error()), c.unauthorized) << c.name;
}

}  // namespace
}  // namespace pallimer
