/*
 * Holds one remote test server per route and decides, through a callback given to each server,
 * which requests are turned away. serve creates the server and registers refusal as that callback;
 * the setters change the route's record, and refusal reads it at the next request. mutex_ guards
 * the map and its records, which both sides touch. A route must be served before a setter names
 * it, or at() throws.
 */
#include "app/account_sync/testing/account_sync_remotes.h"

#include <stdexcept>

namespace pallimer::testing {
namespace {

constexpr std::string_view kBearer = "Bearer ";

// Both write paths count, so a dropped or reservation-bound update is caught whichever one the
// engine uses; other methods on these paths do not.
bool isRefsUpdate(const platform::testing::RecordedRequest& request, const std::string& prefix) {
  return request.method == "PUT" && (request.path == prefix + "/refs" || request.path == prefix + "/refs-if");
}

}  // namespace

AccountSyncRemotes::AccountSyncRemotes(platform::testing::LoopbackServer& origin, bool tls,
                                       const FakeAccountService& accounts, std::string folder)
    : origin_(origin), tls_(tls), accounts_(accounts), folder_(std::move(folder)) {}

std::string AccountSyncRemotes::prefix(const std::string& routeID) {
  return "/v1/account-sync/remotes/" + routeID + "/notes";
}

std::string AccountSyncRemotes::databasePath(const std::string& routeID) const {
  return folder_ + "/" + routeID + ".vaskmere";
}

RemoteTestServer& AccountSyncRemotes::serve(const std::string& routeID, const std::string& userID) {
  // Built outside the lock, because refusal takes the same mutex and std::mutex is not recursive.
  auto server = std::make_unique<RemoteTestServer>(databasePath(routeID), prefix(routeID), origin_, tls_);
  server->admitWith([this, routeID](const platform::testing::RecordedRequest& request) {
    return refusal(routeID, request);
  });
  const std::lock_guard lock(mutex_);
  // Serving a route again replaces its user and server but keeps its reservation and drop
  // settings. The old server is destroyed, so references handed out for it become invalid.
  Route& route = routes_[routeID];
  route.userID = userID;
  route.server = std::move(server);
  return *route.server;
}

RemoteTestServer& AccountSyncRemotes::remote(const std::string& routeID) {
  const std::lock_guard lock(mutex_);
  const auto found = routes_.find(routeID);
  if (found == routes_.end()) throw std::logic_error("route not served: " + routeID);
  return *found->second.server;
}

void AccountSyncRemotes::setSeedingReservation(const std::string& routeID, std::optional<std::string> secret) {
  const std::lock_guard lock(mutex_);
  routes_.at(routeID).reservation = std::move(secret);
}

void AccountSyncRemotes::setUnreachable(const std::string& routeID, bool unreachable) {
  const std::lock_guard lock(mutex_);
  routes_.at(routeID).unreachable = unreachable;
}

void AccountSyncRemotes::dropNextRefsUpdate(const std::string& routeID) {
  const std::lock_guard lock(mutex_);
  routes_.at(routeID).dropsNextRefsUpdate = true;
}

std::optional<platform::testing::LoopbackResponse> AccountSyncRemotes::refusal(
    const std::string& routeID, const platform::testing::RecordedRequest& request) {
  // Copied under the lock and used after it, so mutex_ is not held during the call into the
  // account fake.
  std::string userID;
  std::optional<std::string> reservation;
  {
    const std::lock_guard lock(mutex_);
    Route& route = routes_.at(routeID);
    if (route.unreachable) return platform::testing::LoopbackResponse::dropped();
    // Comes before the token check, so the one drop is used up even by an update that would have
    // got a 401. Requests that are not refs updates leave it pending.
    if (route.dropsNextRefsUpdate && isRefsUpdate(request, prefix(routeID))) {
      route.dropsNextRefsUpdate = false;
      return platform::testing::LoopbackResponse::dropped();
    }
    userID = route.userID;
    reservation = route.reservation;
  }
  const std::optional<std::string> authorization = request.header("Authorization");
  const std::optional<std::string> user =
      authorization && authorization->starts_with(kBearer)
          ? accounts_.userOfAccessToken(authorization->substr(kBearer.size()))
          : std::nullopt;
  // An empty optional equals no string, so a missing header, another scheme and an unknown token
  // all end in 401, just like another user's token.
  if (user != userID) {
    return platform::testing::LoopbackResponse::withStatus(401, R"({"error":"unauthorized"})");
  }
  // A missing reservation header is an empty optional and differs from the set secret, so it gets
  // 403 as a wrong one does.
  if (reservation && isRefsUpdate(request, prefix(routeID)) &&
      request.header("X-Pallimer-Bootstrap-Reservation") != reservation) {
    return platform::testing::LoopbackResponse::withStatus(403, R"({"error":"bootstrap_reservation_required"})");
  }
  return std::nullopt;
}

}  // namespace pallimer::testing
