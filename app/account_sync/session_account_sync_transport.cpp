/*
 * Sends each engine operation down one path: the public method wraps it in a closure, perform
 * admits or refuses it, the account session supplies a fresh session, runRouted installs that
 * session for the route, and execute runs the closure. The generation read at admission travels
 * with the call as a plain number and is compared with the shared counter around the awaits of the
 * engine transport, which is how a drain reaches work already in flight. install shares the inner
 * step, installFresh, and records the route only at its end.
 */
#include "app/account_sync/session_account_sync_transport.h"

#include "app/account_session/sync_session.h"
#include "app/account_sync/sync_unauthorized.h"
#include "document/unicode_text.h"

namespace pallimer {
namespace {

using TransportFailure = AccountSyncTransportFailure;

// Clears the busy mark on every way out of the install or operation that set it.
class BusyMark {
 public:
  // Marks do not nest: a second one on the same flag would clear it while the first call still
  // runs, so callers test the flag before constructing one.
  explicit BusyMark(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyMark() { busy_ = false; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  // The mark lives in the coroutine's frame, so the flag stays set while the call is suspended and
  // not just while it executes.
  bool& busy_;
};

}  // namespace

SessionAccountSyncTransport::SessionAccountSyncTransport(std::shared_ptr<AccountSession> session,
                                                         std::shared_ptr<AccountSyncing> transport)
    : session_(std::move(session)), transport_(std::move(transport)) {}

// The counter only goes up, so inequality is enough: a call admitted at 4 fails here once a drain
// has made it 5.
void SessionAccountSyncTransport::checkGeneration(std::uint64_t generation) const {
  if (generation_ != generation) throw TransportFailure::routeDraining();
}

QCoro::Task<void> SessionAccountSyncTransport::install(APISession session, AccountKey account, AccountRoute route,
                                                       std::optional<BootstrapReservation> reservation,
                                                       platform::CancellationToken token) {
  if (!(route.account == account) || !document::unicode::canonicallyEqual(session.userID.toStdString(), account.userID)) {
    throw TransportFailure::mismatchedSession();
  }
  // Nothing suspends between this test and the mark, so on one thread two calls cannot both pass.
  // A refused call leaves before it owns a mark and so cannot clear the running call's flag.
  if (busy_) throw TransportFailure::routeDraining();
  const BusyMark busy(busy_);
  const std::uint64_t generation = generation_;
  // The session may run this again after a renewal, so route and reservation are copied into each
  // run and not moved out. The lambda is no coroutine itself; installFresh's frame owns the copies
  // from then on.
  AccountSession::SyncOperation<void> operation = [this, route, reservation, generation, token](APISession fresh) {
    return installFresh(std::move(fresh), route, reservation, generation, token);
  };
  co_await session_->withSyncSession<void>(account, std::move(operation), isSyncUnauthorized, token);
  // A drain can also fall between installFresh's last check and this resumption. Without a check
  // here the next line would bring back a route that the drain has just forgotten.
  checkGeneration(generation);
  // Assigns over an existing entry, so installing a route again without a reservation stops later
  // operations from sending the old one.
  routes_.insert_or_assign(route, reservation);
}

QCoro::Task<void> SessionAccountSyncTransport::installFresh(APISession fresh, AccountRoute route,
                                                            std::optional<BootstrapReservation> reservation,
                                                            std::uint64_t generation,
                                                            platform::CancellationToken token) {
  // Obtaining the fresh session may have suspended the call. Checking first keeps a drained route
  // from being installed in the engine again.
  checkGeneration(generation);
  const AccountKey account = route.account;
  co_await transport_->install(std::move(fresh), account, route, std::move(reservation), token);
  checkGeneration(generation);
}

template <typename T>
QCoro::Task<T> SessionAccountSyncTransport::perform(AccountRoute route, EngineOperation<T> operation,
                                                    platform::CancellationToken token) {
  // Tested before the route is looked up, so an overlapping call gets routeDraining even when its
  // route is not installed.
  if (busy_) throw TransportFailure::routeDraining();
  const auto found = routes_.find(route);
  if (found == routes_.end()) throw TransportFailure::routeNotInstalled();
  // A copy, because a drain during the call erases the map entry and would leave a reference into
  // it dangling.
  const std::optional<BootstrapReservation> reservation = found->second;
  const BusyMark busy(busy_);
  const std::uint64_t generation = generation_;
  AccountSession::SyncOperation<T> run = [this, route, reservation, operation, generation, token](APISession fresh) {
    return runRouted<T>(std::move(fresh), route, reservation, operation, generation, token);
  };
  const AccountKey account = route.account;
  co_return co_await session_->withSyncSession<T>(account, std::move(run), isSyncUnauthorized, token);
}

template <typename T>
QCoro::Task<T> SessionAccountSyncTransport::runRouted(APISession fresh, AccountRoute route,
                                                      std::optional<BootstrapReservation> reservation,
                                                      EngineOperation<T> operation, std::uint64_t generation,
                                                      platform::CancellationToken token) {
  co_await installFresh(std::move(fresh), route, std::move(reservation), generation, token);
  co_return co_await execute<T>(std::move(operation), generation, token);
}

template <typename T>
QCoro::Task<T> SessionAccountSyncTransport::execute(EngineOperation<T> operation, std::uint64_t generation,
                                                    platform::CancellationToken token) {
  // A cancellation that arrived during the install stops the call here, before the engine starts
  // the operation.
  token.throwIfCancelled();
  checkGeneration(generation);
  // A void result cannot be held in a variable, so both branches exist only to fit the same
  // generation check between the operation's end and the return.
  if constexpr (std::is_void_v<T>) {
    co_await operation(*transport_);
    checkGeneration(generation);
  } else {
    T result = co_await operation(*transport_);
    checkGeneration(generation);
    co_return result;
  }
}

QCoro::Task<void> SessionAccountSyncTransport::drainAndInvalidate(AccountKey account) {
  // Raised before the await, so calls in flight are already stale while the engine is still
  // draining. The busy mark is neither tested nor set here, which lets a drain proceed while an
  // operation is suspended.
  ++generation_;
  // Reads account by reference, so it has to come before the move below.
  std::erase_if(routes_, [&](const auto& entry) { return entry.first.account == account; });
  co_await transport_->drainAndInvalidate(std::move(account));
}

QCoro::Task<void> SessionAccountSyncTransport::bind(QUrl databaseURL, AccountRoute route,
                                                    platform::CancellationToken token) {
  // Keeps its own copies and moves nothing out of them, since it may be called once per run; the
  // other operations below do the same.
  EngineOperation<void> operation = [databaseURL, route, token](AccountSyncing& transport) {
    return transport.bind(databaseURL, route, token);
  };
  co_await perform<void>(route, std::move(operation), token);
}

QCoro::Task<std::optional<std::string>> SessionAccountSyncTransport::remoteHead(AccountRoute route,
                                                                                platform::CancellationToken token) {
  // The call's one attempt: set by the first run's query; a second run finds it set.
  auto started = std::make_shared<bool>(false);
  // Each run works on a copy of this closure, so a bool captured by value would start at false
  // every time; the shared pointer gives the copies one flag. The first query turns it from false
  // to true, and a later run reads true and throws. A run that fails while installing never gets
  // here, so the flag stays false and the next run may still query.
  EngineOperation<std::optional<std::string>> operation = [started, route, token](AccountSyncing& transport) {
    if (std::exchange(*started, true)) throw TransportFailure::expiredSession();
    return transport.remoteHead(route, token);
  };
  co_return co_await perform<std::optional<std::string>>(route, std::move(operation), token);
}

QCoro::Task<void> SessionAccountSyncTransport::clone(QUrl destinationURL, AccountRoute route,
                                                     platform::CancellationToken token) {
  EngineOperation<void> operation = [destinationURL, route, token](AccountSyncing& transport) {
    return transport.clone(destinationURL, route, token);
  };
  co_await perform<void>(route, std::move(operation), token);
}

QCoro::Task<void> SessionAccountSyncTransport::pull(AccountRoute route, platform::CancellationToken token) {
  EngineOperation<void> operation = [route, token](AccountSyncing& transport) { return transport.pull(route, token); };
  co_await perform<void>(route, std::move(operation), token);
}

QCoro::Task<void> SessionAccountSyncTransport::push(AccountRoute route, std::string intendedCommit,
                                                    platform::CancellationToken token) {
  // A second run would send the same commit again. It happens only for failures that
  // isSyncUnauthorized accepts; others reach the caller after one push.
  EngineOperation<void> operation = [route, intendedCommit, token](AccountSyncing& transport) {
    return transport.push(route, intendedCommit, token);
  };
  co_await perform<void>(route, std::move(operation), token);
}

QCoro::Task<PushReconciliation> SessionAccountSyncTransport::reconcilePush(AccountRoute route,
                                                                           std::string intendedCommit,
                                                                           platform::CancellationToken token) {
  EngineOperation<PushReconciliation> operation = [route, intendedCommit, token](AccountSyncing& transport) {
    return transport.reconcilePush(route, intendedCommit, token);
  };
  co_return co_await perform<PushReconciliation>(route, std::move(operation), token);
}

}  // namespace pallimer
