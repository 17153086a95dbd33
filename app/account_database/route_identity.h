// Accounts and routes compared as the sync service names them: identifiers as exact texts, and a
// route by its account and id alone, since the service may move the catalog generation on.
#pragma once

#include "app/library_backup/account_key.h"
#include "app/library_backup/account_route.h"

namespace pallimer {

inline bool sameAccount(const AccountKey& left, const AccountKey& right) {
  return left.backendEnvironmentID == right.backendEnvironmentID && left.userID == right.userID;
}

inline bool sameRoute(const AccountRoute& left, const AccountRoute& right) {
  return sameAccount(left.account, right.account) && left.routeID == right.routeID;
}

}  // namespace pallimer
