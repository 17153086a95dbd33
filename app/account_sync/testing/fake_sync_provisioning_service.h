// A fake sync provisioning service on 127.0.0.1 for the account sync tests, over TLS from a test
// CA, speaking the provisioning API as the client's header describes it:
//
//   GET  /v1/account-sync/status                                  -> the account's status
//   POST /v1/account-sync/bootstrap/reservations                  {"source", "intended_commit"}
//        with an Idempotency-Key  -> initializing, the route and a reservation of 3600 s
//   POST /v1/account-sync/bootstrap/reservations/<id>/complete    {"secret", "intended_commit"}
//        -> ready with the route
//
// Every request needs a bearer token that the fake account service holds valid (else 401); the
// token's user is the account. Each account moves uninitialized -> initializing -> ready, and back
// to uninitialized when its reservation lapses on the fake's clock, keeping its route. The same
// Idempotency-Key gets the same reservation back; another key while one is open, or a reservation
// asked for a ready account, gets 409; a completion with another id, secret or commit gets 409.
// Bodies must be JSON objects of exactly those string members (else 400). Tests inject one-shot
// faults (any status, a redirect, an oversize body), can refuse every request with 401, and can
// drop or add a member of the next answer. The engine's remote can be served from the same server.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/account_client/testing/fake_account_service.h"
#include "platform/testing/loopback_server.h"

namespace pallimer::testing {

class FakeSyncProvisioningService {
 public:
  static constexpr std::int64_t kReservationSeconds = 3600;

  FakeSyncProvisioningService(const platform::testing::TlsIdentity& tls, const FakeAccountService& accounts);

  // "https://127.0.0.1:<port>" (no trailing slash).
  std::string origin() const;
  platform::testing::LoopbackServer& server() { return server_; }
  std::vector<platform::testing::RecordedRequest> requests() const { return server_.requests(); }

  // The next request gets this answer, whatever it asks; faults queue.
  void injectFault(platform::testing::LoopbackResponse response) { server_.injectFault(std::move(response)); }
  // Every request is answered 401 while set.
  void setRefusesEveryToken(bool refuses);
  // The next successful answer lacks this member, or carries this one more (raw JSON value).
  void omitFromNextAnswer(const std::string& key);
  void addToNextAnswer(const std::string& key, const std::string& rawJSON);

  // The catalog generation an account starts at (0 by default).
  void setCatalogGeneration(const std::string& userID, std::int64_t generation);
  // Moves the fake's clock on: a reservation not completed within its lifetime lapses.
  void advanceClock(std::int64_t seconds);
  // The account's route id, once reserved.
  std::optional<std::string> routeOf(const std::string& userID) const;

 private:
  using Request = platform::testing::RecordedRequest;
  using Response = platform::testing::LoopbackResponse;
  using Members = std::vector<std::pair<std::string, std::string>>;  // key, raw JSON value

  struct Reservation {
    std::string id, secret, intendedCommit, idempotencyKey;
    std::int64_t expiresAt = 0;
  };
  struct Account {
    std::string phase = "uninitialized";
    std::int64_t generation = 0;
    std::optional<std::string> routeID;
    std::optional<Reservation> reservation;
  };

  Response status(const Request& request);
  Response reserve(const Request& request);
  Response complete(const Request& request);
  // The user's account, its reservation dropped once lapsed.
  Account& accountOf(const std::string& user);
  // The bearer's user, or nothing (the answer is then 401).
  std::optional<std::string> userOf(const Request& request) const;
  Members statusMembers(const Account& account) const;
  Response answer(Members members);

  const FakeAccountService& accounts_;
  platform::testing::LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accountsByUser_;
  bool refusesEveryToken_ = false;
  std::vector<std::string> omitted_;
  Members added_;
  int issued_ = 0;
  std::int64_t now_ = 0;
};

}  // namespace pallimer::testing
