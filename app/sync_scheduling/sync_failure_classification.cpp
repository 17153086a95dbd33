/*
 * Sorts a captured exception by rethrowing it and catching the types that matter to the question
 * asked. An error of another type falls into the catch-all and gives nullopt or false, so no
 * exception leaves these functions. The pointer must hold an exception, because rethrowing a null
 * one is undefined behaviour. The offline test builds on the status test.
 */
#include "app/sync_scheduling/sync_failure_classification.h"

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/account_session/account_session_failure.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"

namespace pallimer {

std::optional<std::int64_t> syncFailureHttpStatus(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountSyncTransportFailure& failure) {
    const bool carriesRecord = failure.kind() == AccountSyncTransportFailure::Kind::sync ||
                               failure.kind() == AccountSyncTransportFailure::Kind::publicationUnknown;
    // The engine's status may itself be empty, so a sync failure can still come back without a
    // number.
    if (carriesRecord && failure.native()) return failure.native()->httpStatus;
  } catch (const HTTPAccountSyncProvisioningFailure& failure) {
    if (failure.kind() == HTTPAccountSyncProvisioningFailure::Kind::http) return failure.status();
  } catch (...) {
  }
  return std::nullopt;
}

bool isOfflineSyncFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::HttpError&) {
    return true;
  } catch (const AccountSyncTransportFailure&) {
    // A status proves that the server answered: a sync failure with 503 gives false, while
    // routeDraining, which carries none, gives true.
    return !syncFailureHttpStatus(error);
  } catch (...) {
  }
  return false;
}

bool endsSyncWithoutRetry(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::CancelledError&) {
    return true;
  } catch (const AccountSessionFailure& failure) {
    return failure.kind() == AccountSessionFailure::Kind::signedOut ||
           failure.kind() == AccountSessionFailure::Kind::staleOperation;
  } catch (...) {
  }
  return false;
}

bool needsOtherAccountDecision(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountDatabaseCoordinatorFailure& failure) {
    return failure.kind() == AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision;
  } catch (...) {
  }
  return false;
}

}  // namespace pallimer
