// The HTTPS JSON client of the sync provisioning service, for one service environment. Each call
// is one request to the sync origin under "v1/account-sync/", sent once through the transport
// handed in (which refuses redirects, cookies and caches) with one total deadline of 60 s, then
// strictly checked; nothing is retried here (renewal after 401 belongs to the session wrapper):
//
//   GET  status                                  -> RemoteStatus
//   POST bootstrap/reservations                  {"source", "intended_commit"} + Idempotency-Key
//                                                -> BootstrapReservation
//   POST bootstrap/reservations/<id>/complete    {"secret", "intended_commit"} -> RemoteStatus
//
// Every request carries "Authorization: Bearer <token>" (printed redacted) and "Accept:
// application/json". Answers: a status outside 2xx is http(status), a redirect included; a body over
// 65536 bytes, one that is no well-formed status object, or one that fails the checks below is
// invalidResponse. A status object is {"phase", "catalog_generation", "route"?, "reservation"?}, a
// route {"route_id", "catalog_generation"}, a reservation {"id", "secret", "expires_in",
// "catalog_generation", "intended_commit"}; unknown members are ignored, a present optional one
// must decode completely. Transfer failures (HttpError, CancelledError) pass unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/account_sync/account_sync_provisioning.h"
#include "app/account_sync/backend_environment.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "platform/http/http_client.h"

namespace pallimer {

class HTTPAccountSyncProvisioning final : public AccountSyncProvisioning {
 public:
  using Failure = HTTPAccountSyncProvisioningFailure;
  static constexpr qint64 kMaximumResponseBytes = 65536;
  static constexpr std::chrono::seconds kRequestTimeout{60};

  // invalidConfiguration when the origin fails isAcceptableSyncOrigin. now gives the time a
  // reservation's lifetime counts from.
  HTTPAccountSyncProvisioning(BackendEnvironment environment, platform::HttpClient& transport,
                              std::function<LibraryDate()> now);

  // A status whose route, when present, is the account's with a valid identifier and the status's
  // generation; without a route the phase is uninitialized; never a reservation.
  QCoro::Task<RemoteStatus> status(APISession session, AccountKey account,
                                   platform::CancellationToken token = {}) override;
  // Only an initializing answer with a valid route and a reservation that echoes the intended
  // commit, has a valid id, a secret, a lifetime above 0 and at most 86400 s and the status's
  // generation.
  QCoro::Task<BootstrapReservation> reserveBootstrap(APISession session, AccountKey account, BootstrapSource source,
                                                     std::string intendedCommit,
                                                     platform::CancellationToken token = {}) override;
  // invalidResponse, sending nothing, when the reservation's id is no valid identifier.
  QCoro::Task<RemoteStatus> completeBootstrap(APISession session, AccountKey account, BootstrapReservation reservation,
                                              std::string intendedCommit,
                                              platform::CancellationToken token = {}) override;

  // SHA-256, in lower-case hex, of the JSON array [environment, user, device, source, commit]
  // written compactly with "/" escaped: the same inputs always give the same key, whatever token.
  static std::string idempotencyKey(const AccountKey& account, const APISession& session, BootstrapSource source,
                                    const std::string& intendedCommit);
  // 1 to 128 bytes of ASCII letters, digits, "_" and "-": a reservation id becomes a path segment.
  static bool isIdentifier(std::string_view text);

 private:
  struct Call {
    std::string path;  // below "v1/account-sync/"
    std::string body;  // the JSON request body; empty for a GET
    std::string idempotencyKey;
  };

  // The checked answer body of one call, after the account checks. Callers build the call in a
  // statement of its own: GCC 12 destroys the temporaries of a co_await expression twice.
  QCoro::Task<QByteArray> send(Call call, APISession session, AccountKey account, platform::CancellationToken token);

  BackendEnvironment environment_;
  platform::HttpClient* transport_;
  std::function<LibraryDate()> now_;
};

}  // namespace pallimer
