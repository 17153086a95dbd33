// The provisioning the database coordinator holds: each call runs the wrapped client inside the
// account session's withSyncSession for the caller's account, so it goes out with a fresh API
// session of the signed-in account (the session the caller passes is not used), is renewed and
// sent once more after a 401, and ends the session when the service keeps refusing. It adds no
// check, message or state of its own.
#pragma once

#include <memory>

#include "app/account_session/account_session.h"
#include "app/account_sync/account_sync_provisioning.h"

namespace pallimer {

class SessionAccountSyncProvisioning final : public AccountSyncProvisioning {
 public:
  SessionAccountSyncProvisioning(std::shared_ptr<AccountSession> session,
                                 std::shared_ptr<AccountSyncProvisioning> client);

  QCoro::Task<RemoteStatus> status(APISession session, AccountKey account,
                                   platform::CancellationToken token = {}) override;
  QCoro::Task<BootstrapReservation> reserveBootstrap(APISession session, AccountKey account, BootstrapSource source,
                                                     std::string intendedCommit,
                                                     platform::CancellationToken token = {}) override;
  QCoro::Task<RemoteStatus> completeBootstrap(APISession session, AccountKey account, BootstrapReservation reservation,
                                              std::string intendedCommit,
                                              platform::CancellationToken token = {}) override;

 private:
  std::shared_ptr<AccountSession> session_;
  std::shared_ptr<AccountSyncProvisioning> client_;
};

}  // namespace pallimer
