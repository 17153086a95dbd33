// Cloning an account database into staging, importing this device's notes and switching to it.
#include "app/account_database/account_database_coordinator.h"

namespace pallimer {

QCoro::Task<AccountDatabaseActivation> AccountDatabaseCoordinator::cloneAndImport(APISession, AccountRoute, QUrl,
                                                                                 std::optional<QUrl>,
                                                                                 platform::CancellationToken) {
  throw Failure(Failure::Kind::unavailableRemote);
  co_return AccountDatabaseActivation{};
}

}  // namespace pallimer
