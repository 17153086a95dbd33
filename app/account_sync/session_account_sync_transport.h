// The sync transport the database coordinator holds. It runs every install and operation on the
// account's remote through the account session's withSyncSession, installing the fresh session's
// token (and the route's reservation) into the engine transport before each operation, and allows
// one at a time: an overlapping call is refused with routeDraining, not queued. A route is usable
// once an install of it saw no drain between its start and end; a drain of an account forgets that
// account's routes and raises one generation shared by all routes, so any operation in flight then
// fails with routeDraining at its next check, dropping a result the engine already produced (a
// push that reached the remote included). Failures of the session and of the engine transport pass
// unchanged. Main thread only; nothing is persisted. The session and engine transport must outlive
// the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/account_session/account_session.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/account_syncing.h"

namespace pallimer {

class SessionAccountSyncTransport final : public AccountSyncing {
 public:
  SessionAccountSyncTransport(std::shared_ptr<AccountSession> session, std::shared_ptr<AccountSyncing> transport);

  // mismatchedSession, before anything else, when the route is another account's or the session
  // another user's; the session passed serves only that check.
  QCoro::Task<void> install(APISession session, AccountKey account, AccountRoute route,
                            std::optional<BootstrapReservation> reservation,
                            platform::CancellationToken token = {}) override;
  QCoro::Task<void> bind(QUrl databaseURL, AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> drainAndInvalidate(AccountKey account) override;
  // Queries the remote at most once per call: a run repeated after a renewal fails with
  // expiredSession without a second query, and the next call queries with the renewed session.
  QCoro::Task<std::optional<std::string>> remoteHead(AccountRoute route,
                                                     platform::CancellationToken token = {}) override;
  QCoro::Task<void> clone(QUrl destinationURL, AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> pull(AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> push(AccountRoute route, std::string intendedCommit,
                         platform::CancellationToken token = {}) override;
  QCoro::Task<PushReconciliation> reconcilePush(AccountRoute route, std::string intendedCommit,
                                                platform::CancellationToken token = {}) override;

 private:
  template <typename T>
  using EngineOperation = std::function<QCoro::Task<T>(AccountSyncing& transport)>;

  // A routed operation: refused while busy or for a route not installed; otherwise one
  // withSyncSession run that installs the fresh session and then executes operation.
  template <typename T>
  QCoro::Task<T> perform(AccountRoute route, EngineOperation<T> operation, platform::CancellationToken token);
  template <typename T>
  QCoro::Task<T> runRouted(APISession fresh, AccountRoute route, std::optional<BootstrapReservation> reservation,
                           EngineOperation<T> operation, std::uint64_t generation, platform::CancellationToken token);
  template <typename T>
  QCoro::Task<T> execute(EngineOperation<T> operation, std::uint64_t generation, platform::CancellationToken token);
  QCoro::Task<void> installFresh(APISession fresh, AccountRoute route, std::optional<BootstrapReservation> reservation,
                                 std::uint64_t generation, platform::CancellationToken token);
  // routeDraining once a drain raised the generation.
  void checkGeneration(std::uint64_t generation) const;

  std::shared_ptr<AccountSession> session_;
  std::shared_ptr<AccountSyncing> transport_;
  // Each installed route with the reservation of its last install (none is a valid entry).
  std::unordered_map<AccountRoute, std::optional<BootstrapReservation>> routes_;
  std::uint64_t generation_ = 0;
  bool busy_ = false;
};

}  // namespace pallimer
