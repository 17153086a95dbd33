// The accounts' remote copies as the sync service serves them to the engine, for tests: one remote
// test server per route, mounted at "/v1/account-sync/remotes/<route>/notes" on the origin that the
// fake sync service shares, each over a library file of its own in a test folder. Like the
// service, it admits a request only with a bearer token that the fake account service accepts for
// the route's user (else 401), and while the route's remote is being seeded it takes a refs update
// only with the reservation's secret (else 403). No Qt.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/account_client/testing/fake_account_service.h"
#include "engine/testing/remote_test_server.h"
#include "platform/testing/loopback_server.h"

namespace pallimer::testing {

class AccountSyncRemotes {
 public:
  // origin and accounts must outlive this object.
  AccountSyncRemotes(platform::testing::LoopbackServer& origin, bool tls, const FakeAccountService& accounts,
                     std::string folder);

  // The path under the origin of a route's remote.
  static std::string prefix(const std::string& routeID);

  // Serves the route's remote for the user, over <folder>/<route>.vaskmere (created when missing).
  RemoteTestServer& serve(const std::string& routeID, const std::string& userID);
  RemoteTestServer& remote(const std::string& routeID);
  // While a secret is set, refs updates of the route must carry it; nothing ends the seeding.
  void setSeedingReservation(const std::string& routeID, std::optional<std::string> secret);
  // While set, every request of the route is dropped unanswered: the remote cannot be reached.
  void setUnreachable(const std::string& routeID, bool unreachable);
  // The route's next refs update is dropped unanswered before it is applied: a push that did not
  // land although its client cannot tell.
  void dropNextRefsUpdate(const std::string& routeID);
  std::string databasePath(const std::string& routeID) const;

 private:
  struct Route {
    std::string userID;
    std::optional<std::string> reservation;
    bool unreachable = false;
    bool dropsNextRefsUpdate = false;
    std::unique_ptr<RemoteTestServer> server;
  };
  std::optional<platform::testing::LoopbackResponse> refusal(const std::string& routeID,
                                                             const platform::testing::RecordedRequest& request);

  platform::testing::LoopbackServer& origin_;
  bool tls_;
  const FakeAccountService& accounts_;
  std::string folder_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
};

}  // namespace pallimer::testing
