// The sync capability the database coordinator holds as its transport. AccountSyncTransport runs
// the engine; SessionAccountSyncTransport wraps it so that every operation runs, one at a time,
// with freshly installed credentials of the signed-in account. A route is installed before any
// other operation on it, and bound before those that need the bound database. Failures are
// AccountSyncTransportFailure cases unless a conformer says otherwise; the token cancels an
// operation that has not yet reached the engine.
#pragma once

#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QUrl>

#include "app/account_client/enrollment_wire_types.h"
#include "app/account_sync/bootstrap_reservation.h"
#include "app/account_sync/push_reconciliation.h"
#include "app/library_backup/account_key.h"
#include "app/library_backup/account_route.h"
#include "platform/async/cancellation.h"

namespace pallimer {

class AccountSyncing {
 public:
  virtual ~AccountSyncing() = default;

  virtual QCoro::Task<void> install(APISession session, AccountKey account, AccountRoute route,
                                    std::optional<BootstrapReservation> reservation,
                                    platform::CancellationToken token = {}) = 0;
  virtual QCoro::Task<void> bind(QUrl databaseURL, AccountRoute route, platform::CancellationToken token = {}) = 0;
  // Ends the account's use of the transport until its routes are installed again. Never fails.
  virtual QCoro::Task<void> drainAndInvalidate(AccountKey account) = 0;
  virtual QCoro::Task<void> clone(QUrl destinationURL, AccountRoute route, platform::CancellationToken token = {}) = 0;
  virtual QCoro::Task<void> pull(AccountRoute route, platform::CancellationToken token = {}) = 0;
  virtual QCoro::Task<void> push(AccountRoute route, std::string intendedCommit,
                                 platform::CancellationToken token = {}) = 0;
  // The remote branch head's commit hash, or nothing when the remote has no such branch.
  virtual QCoro::Task<std::optional<std::string>> remoteHead(AccountRoute route,
                                                             platform::CancellationToken token = {}) = 0;
  virtual QCoro::Task<PushReconciliation> reconcilePush(AccountRoute route, std::string intendedCommit,
                                                        platform::CancellationToken token = {}) = 0;
};

}  // namespace pallimer
