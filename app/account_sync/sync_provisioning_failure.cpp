/*
 * Builds the message once, at construction, from the kind and status, and stores it, so the
 * pointer from what() stays valid as long as the failure object does.
 */
#include "app/account_sync/sync_provisioning_failure.h"

namespace pallimer {
namespace {

std::string describe(HTTPAccountSyncProvisioningFailure::Kind kind, std::int64_t status) {
  using Kind = HTTPAccountSyncProvisioningFailure::Kind;
  // Has no default, so compilers that warn about unhandled enumerators point here when a Kind is
  // added.
  switch (kind) {
    case Kind::http: return "The sync service rejected the request (HTTP " + std::to_string(status) + ").";
    case Kind::invalidConfiguration: return "The sync service configuration is invalid.";
    case Kind::invalidAccount: return "The session does not belong to this account.";
    case Kind::invalidResponse: return "The sync service returned an invalid response.";
  }
  return {};
}

}  // namespace

HTTPAccountSyncProvisioningFailure::HTTPAccountSyncProvisioningFailure(Kind kind, std::int64_t status)
    : kind_(kind), status_(status), description_(describe(kind, status)) {}

void PrintTo(const HTTPAccountSyncProvisioningFailure& failure, std::ostream* out) { *out << failure.what(); }

}  // namespace pallimer
