// The first publication of this device's library as the account's first database.
#include "app/account_database/account_database_coordinator.h"

namespace pallimer {

QCoro::Task<AccountDatabaseActivation> AccountDatabaseCoordinator::bootstrapAnonymous(APISession, AccountKey,
                                                                                     platform::CancellationToken) {
  throw Failure(Failure::Kind::unavailableRemote);
  co_return AccountDatabaseActivation{};
}

}  // namespace pallimer
