// What a reconciled push of a first publication leaves as the account's remote head. Shared by the
// first publication and its resumption.
#pragma once

#include <optional>
#include <string>

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/account_sync/push_reconciliation.h"

namespace pallimer {

// The intended commit when the remote branch stands on it; nothing when the remote holds it and
// moved past it. A remote without it fails with unpublishedBootstrap.
inline std::optional<std::string> reconciledHead(PushReconciliation outcome, const std::string& intendedCommit) {
  switch (outcome) {
    case PushReconciliation::published:
      return intendedCommit;
    case PushReconciliation::publishedAndAdvanced:
      return std::nullopt;
    case PushReconciliation::remoteBehind:
    case PushReconciliation::diverged:
    case PushReconciliation::remoteUnavailable:
      break;
  }
  throw AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::unpublishedBootstrap);
}

}  // namespace pallimer
