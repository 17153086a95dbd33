// A copy of the account's library downloaded for a restore, as the account database coordinator
// keeps it until it is restored or discarded.
#pragma once

#include <cstdint>
#include <optional>

#include "app/library_backup/account_route.h"
#include "app/library_backup/library_backup_identity.h"
#include "app/library_backup/library_date.h"
#include "app/library_backup/library_validation_failure.h"
#include "document/uuid.h"

namespace pallimer {

struct LibraryRemoteCopy {
  document::Uuid id;
  LibraryBackupSource source;  // the library it would replace
  AccountRoute route;          // where it was downloaded from
  LibraryDate downloadedAt;
  LibraryRecoveryFile file;  // validated, digested and fingerprinted
  std::optional<AccountRoute> registryRoute;  // what the account registry recorded at download time
  std::uint64_t registryGeneration = 0;       // the registry's generation at download time
};

}  // namespace pallimer
