/*
 * Names a sync provisioning failure by its kind alone; the HTTP status is not in the text and has
 * to be read through httpStatus().
 */
#include "app/recovery/account_sync_provisioning_failure.h"

namespace pallimer {

const char* HttpAccountSyncProvisioningFailure::what() const noexcept {
  switch (kind_) {
    case Kind::http: return "http";
    case Kind::invalidConfiguration: return "invalidConfiguration";
    case Kind::invalidAccount: return "invalidAccount";
    case Kind::invalidResponse: return "invalidResponse";
  }
  return "HttpAccountSyncProvisioningFailure";
}

}  // namespace pallimer
