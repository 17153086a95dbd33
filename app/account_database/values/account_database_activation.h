// What a successful activation of an account's database hands the sync controller: the account,
// its database file (now the note store's live library), the route the file is bound to, and the
// registry generation read right after the switch or activation.
#pragma once

#include <cstdint>

#include <QUrl>

#include "app/library_backup/account_key.h"
#include "app/library_backup/account_route.h"

namespace pallimer {

struct AccountDatabaseActivation {
  AccountKey account;
  QUrl databaseURL;
  AccountRoute route;
  std::uint64_t registryGeneration = 0;

  // All four fields: keys and routes field by field, URLs as URLs, generations as numbers. A newer
  // registry generation alone makes an activation stale.
  bool operator==(const AccountDatabaseActivation& other) const = default;
};

}  // namespace pallimer
