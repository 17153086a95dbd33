// The sync wrapper's renewal after an unauthorized run: whatever lifetime the current session still
// has, the generation's shared flight renews it (joining one that runs). The flight itself ends the
// session when the service refuses the renewal; a missing identity ends it here.
#include "app/account_session/sync_session.h"

namespace pallimer {

QCoro::Task<APISession> AccountSession::renewAfterUnauthorized(ActiveSession active, AccountKey account,
                                                               std::uint64_t generation,
                                                               platform::CancellationToken token) {
  const auto self = shared_from_this();
  checkGeneration(generation, token);
  const std::optional<DeviceIdentity> identity = co_await services_.credentials->identity(account);
  if (!identity) {
    co_await rejectAccount(active.account, generation);
    throw AccountSessionFailure(AccountSessionFailure::Kind::invalidSession);
  }
  checkGeneration(generation, token);
  APISession renewed = co_await renewSingleFlight(*identity, account, active.appleUserID, generation, true, token);
  checkGeneration(generation, token);
  co_return renewed;
}

}  // namespace pallimer
