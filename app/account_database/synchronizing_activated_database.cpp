// Synchronizing an activated database with the account's remote through a staging copy.
#include "app/account_database/account_database_coordinator.h"

namespace pallimer {

QCoro::Task<void> AccountDatabaseCoordinator::synchronizeActivated(AccountDatabaseActivation,
                                                                   platform::CancellationToken) {
  throw Failure(Failure::Kind::unavailableRemote);
  co_return;
}

}  // namespace pallimer
