/*
 * Runs each provisioning call inside the account session's sync wrapper, which supplies the API
 * session that the client finally receives. Each method packs its arguments into an operation
 * taking that session, then hands the operation to the wrapper together with the account, the
 * unauthorized test and the cancellation token. The client's result comes back unchanged. The
 * session object passed in by the caller is ignored, which is why that parameter has no name.
 */
#include "app/account_sync/session_account_sync_provisioning.h"

#include "app/account_session/sync_session.h"
#include "app/account_sync/sync_unauthorized.h"

namespace pallimer {

SessionAccountSyncProvisioning::SessionAccountSyncProvisioning(std::shared_ptr<AccountSession> session,
                                                               std::shared_ptr<AccountSyncProvisioning> client)
    : session_(std::move(session)), client_(std::move(client)) {}

QCoro::Task<RemoteStatus> SessionAccountSyncProvisioning::status(APISession, AccountKey account,
                                                                 platform::CancellationToken token) {
  // The operation captures this shared pointer rather than the object itself, so the client stays
  // alive for as long as the operation exists.
  auto client = client_;
  AccountSession::SyncOperation<RemoteStatus> operation = [client, account, token](APISession fresh) {
    return client->status(std::move(fresh), account, token);
  };
  co_return co_await session_->withSyncSession<RemoteStatus>(account, std::move(operation), isSyncUnauthorized, token);
}

QCoro::Task<BootstrapReservation> SessionAccountSyncProvisioning::reserveBootstrap(APISession, AccountKey account,
                                                                                   BootstrapSource source,
                                                                                   std::string intendedCommit,
                                                                                   platform::CancellationToken token) {
  auto client = client_;
  AccountSession::SyncOperation<BootstrapReservation> operation = [client, account, source, intendedCommit,
                                                                   token](APISession fresh) {
    // The captured arguments are passed as copies and only the session is moved, so a repeated
    // call of the operation would send the same source and commit again.
    return client->reserveBootstrap(std::move(fresh), account, source, intendedCommit, token);
  };
  co_return co_await session_->withSyncSession<BootstrapReservation>(account, std::move(operation), isSyncUnauthorized,
                                                                     token);
}

QCoro::Task<RemoteStatus> SessionAccountSyncProvisioning::completeBootstrap(APISession, AccountKey account,
                                                                            BootstrapReservation reservation,
                                                                            std::string intendedCommit,
                                                                            platform::CancellationToken token) {
  auto client = client_;
  AccountSession::SyncOperation<RemoteStatus> operation = [client, account, reservation, intendedCommit,
                                                           token](APISession fresh) {
    return client->completeBootstrap(std::move(fresh), account, reservation, intendedCommit, token);
  };
  // The token is given to both the wrapper and the client, so each of them can see a cancellation.
  co_return co_await session_->withSyncSession<RemoteStatus>(account, std::move(operation), isSyncUnauthorized, token);
}

}  // namespace pallimer
