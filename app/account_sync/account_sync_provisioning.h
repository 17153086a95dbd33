// The provisioning capability: an account's remote status, and the reservation and completion of
// its first publication (the bootstrap). HTTPAccountSyncProvisioning talks to the service;
// SessionAccountSyncProvisioning runs it inside a fresh session of the signed-in account, and is
// what the database coordinator holds. The intended commit is the local commit the bootstrap is
// to publish, as the engine prints it; it is sent unchanged and must come back unchanged.
#pragma once

#include <string>

#include <QCoro/QCoroTask>

#include "app/account_client/enrollment_wire_types.h"
#include "app/account_sync/bootstrap_reservation.h"
#include "app/account_sync/bootstrap_source.h"
#include "app/account_sync/remote_status.h"
#include "app/library_backup/account_key.h"
#include "platform/async/cancellation.h"

namespace pallimer {

class AccountSyncProvisioning {
 public:
  virtual ~AccountSyncProvisioning() = default;

  virtual QCoro::Task<RemoteStatus> status(APISession session, AccountKey account,
                                           platform::CancellationToken token = {}) = 0;
  virtual QCoro::Task<BootstrapReservation> reserveBootstrap(APISession session, AccountKey account,
                                                             BootstrapSource source, std::string intendedCommit,
                                                             platform::CancellationToken token = {}) = 0;
  virtual QCoro::Task<RemoteStatus> completeBootstrap(APISession session, AccountKey account,
                                                      BootstrapReservation reservation, std::string intendedCommit,
                                                      platform::CancellationToken token = {}) = 0;
};

}  // namespace pallimer
