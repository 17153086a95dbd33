/*
 * Classifies a stored exception by rethrowing it and letting the catch clauses select its type, as
 * std::exception_ptr offers no direct look at what it holds.
 */
#include "app/account_sync/sync_unauthorized.h"

#include "app/account_client/account_client_error.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/sync_provisioning_failure.h"

namespace pallimer {

bool isSyncUnauthorized(const std::exception_ptr& error) {
  // Rethrowing a null pointer is undefined, so it is answered first.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AccountClientError& failure) {
    return failure.kind() == AccountClientError::Kind::unauthorized;
  } catch (const HTTPAccountSyncProvisioningFailure& failure) {
    return failure == HTTPAccountSyncProvisioningFailure::http(401);
  } catch (const AccountSyncTransportFailure& failure) {
    // The kind is tested first, so native() is dereferenced only for a sync failure.
    return failure.kind() == AccountSyncTransportFailure::Kind::sync && failure.native()->httpStatus == 401;
  } catch (...) {
    return false;
  }
}

}  // namespace pallimer
