/*
 * Keeps one credential snapshot per route and decides which engine requests may carry it. An
 * operation starts by acquiring its route's slot and ends by releasing it. Replacing or draining
 * first marks the route so that no new operation can start, then waits for the running one, and
 * only then changes the snapshot. A per-account epoch tells a waiting replacement that a drain
 * overtook it. Header lookup takes no slot and matches the request's URL and method against the
 * stored routes.
 */
#include "app/account_sync/route_credentials.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QString>
#include <QUrl>

#include "app/vaskmere/vaskmere_database.h"

namespace pallimer {
namespace {

struct NativeEndpoint {
  std::string_view method;
  std::string_view suffix;
};

// The engine's own remote endpoints below a route's URL.
constexpr std::array<NativeEndpoint, 8> kNativeEndpoints{{
    {"GET", "/root"},
    {"GET", "/refs"},
    {"POST", "/has-chunks"},
    {"POST", "/get-chunks"},
    {"POST", "/chunks"},
    {"PUT", "/refs"},
    {"PUT", "/refs-if"},
    {"POST", "/commit"},
}};

// The engine reads one chunk as "GET <remote>/chunk/" + its 20-byte address in lower-case hex.
constexpr std::string_view kChunkPrefix = "/chunk/";
constexpr std::size_t kChunkAddressHexLength = 40;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// With the 7-character prefix, an accepted suffix is exactly 47 characters long. A shorter
// address, an upper-case digit or a further path segment is refused.
bool isSingleChunkRead(std::string_view method, std::string_view suffix) {
  if (method != "GET" || !suffix.starts_with(kChunkPrefix)) return false;
  const std::string_view address = suffix.substr(kChunkPrefix.size());
  return address.size() == kChunkAddressHexLength && std::all_of(address.begin(), address.end(), isLowerHex);
}

bool isNativeRequest(std::string_view method, std::string_view suffix) {
  const bool listed = std::any_of(kNativeEndpoints.begin(), kNativeEndpoints.end(), [&](const NativeEndpoint& e) {
    return e.method == method && e.suffix == suffix;
  });
  return listed || isSingleChunkRead(method, suffix);
}

// Strict parsing rejects malformed URLs instead of repairing them, so the text matched against the
// route keys is not one that Qt had to correct.
bool hasNoQueryFragmentOrUser(std::string_view url) {
  const QUrl parsed(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
  return parsed.isValid() && !parsed.hasQuery() && !parsed.hasFragment() && parsed.userName().isEmpty() &&
         parsed.password().isEmpty();
}

std::mutex providerLock;
bool providerInstalled = false;

}  // namespace

RouteCredentials::RouteCredentials(const platform::Clock& clock) : clock_(clock) {}

RouteCredentials& RouteCredentials::shared() {
  static const platform::SteadyClock steady;
  static RouteCredentials table(steady);
  return table;
}

// The expiry instant itself counts as expired: a snapshot expiring at 100 is usable at 99 but not
// at 100.
bool RouteCredentials::isExpired(const Snapshot& snapshot) const { return snapshot.expiresAt <= clock_.now(); }

bool RouteCredentials::isRunning(const std::string& key) const { return activeOperations_.contains(key); }

std::int64_t RouteCredentials::epochOf(const AccountKey& account) const {
  const auto found = accountEpoch_.find(account);
  return found == accountEpoch_.end() ? 0 : found->second;
}

// The epoch is read before the wait because waiting releases the mutex and lets a drain in. If the
// epoch was 4 and a drain made it 5, the snapshot belongs to the drained state and is dropped. The
// mark set before waiting makes acquire answer busy, so new operations cannot keep the route
// occupied.
bool RouteCredentials::replace(Snapshot snapshot, const std::string& key) {
  std::unique_lock lock(mutex_);
  const std::int64_t epoch = epochOf(snapshot.account);
  drainingRoutes_.insert(key);
  changed_.wait(lock, [&] { return !isRunning(key); });
  if (epochOf(snapshot.account) != epoch) {
    // A drain ran meanwhile. It cleared the marks of the snapshots it removed; a key it never saw
    // keeps no mark, since nothing can start on a route without a snapshot anyway.
    if (!snapshots_.contains(key)) drainingRoutes_.erase(key);
    return false;
  }
  snapshots_.insert_or_assign(key, std::move(snapshot));
  drainingRoutes_.erase(key);
  changed_.notify_all();
  return true;
}

// The epoch rises even when the account has no snapshots, so a first installation still waiting in
// replace is refused as well. Marking the routes before the wait stops new operations from
// starting on them, and the snapshots stay in place until the running ones have finished.
void RouteCredentials::drain(const AccountKey& account) {
  std::unique_lock lock(mutex_);
  ++accountEpoch_[account];
  std::vector<std::string> keys;
  for (const auto& [key, snapshot] : snapshots_) {
    if (snapshot.account == account) keys.push_back(key);
  }
  drainingRoutes_.insert(keys.begin(), keys.end());
  changed_.wait(lock, [&] { return std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return isRunning(k); }); });
  for (const std::string& key : keys) {
    snapshots_.erase(key);
    drainingRoutes_.erase(key);
  }
  changed_.notify_all();
}

RouteCredentials::Availability RouteCredentials::availability(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto found = snapshots_.find(key);
  if (found == snapshots_.end()) return Availability::notInstalled;
  // Expiry is tested before draining, so a route that is both answers expired. The same order
  // holds in acquire.
  if (isExpired(found->second)) return Availability::expired;
  if (drainingRoutes_.contains(key)) return Availability::draining;
  return Availability::available;
}

RouteCredentials::Acquisition RouteCredentials::acquire(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto found = snapshots_.find(key);
  if (found == snapshots_.end()) return Acquisition::notInstalled;
  if (isExpired(found->second)) return Acquisition::expired;
  if (drainingRoutes_.contains(key) || isRunning(key)) return Acquisition::busy;
  activeOperations_[key] = 1;
  return Acquisition::acquired;
}

void RouteCredentials::release(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto found = activeOperations_.find(key);
  if (found != activeOperations_.end() && found->second > 1) {
    --found->second;
  } else {
    activeOperations_.erase(key);
  }
  // All waiters share one condition but wait for different routes, so waking a single one could
  // pick a thread whose route is still running.
  changed_.notify_all();
}

std::vector<VaskmereHTTPHeader> RouteCredentials::headers(std::string_view method, std::string_view url) const {
  std::map<std::string, Snapshot> copy;
  {
    const std::lock_guard lock(mutex_);
    // Matching works on a copy, so URL parsing and the building of headers do not hold up threads
    // that need the table.
    copy = snapshots_;
  }
  if (!hasNoQueryFragmentOrUser(url)) return {};
  for (const auto& [key, snapshot] : copy) {
    if (isExpired(snapshot)) continue;
    // The slash must follow the key directly: for a key ending in "/notes", "/notes/root" goes on
    // to the endpoint check, while "/notes2/root" and the bare key do not match.
    if (url.size() <= key.size() || !url.starts_with(key) || url[key.size()] != '/') continue;
    if (!isNativeRequest(method, url.substr(key.size()))) continue;
    std::vector<VaskmereHTTPHeader> answer{
        {kAuthorizationHeader, "Bearer " + snapshot.token.reveal().toStdString()}};
    if (snapshot.reservation) answer.push_back({kReservationHeader, snapshot.reservation->reveal().toStdString()});
    return answer;
  }
  return {};
}

void RouteCredentials::installProviderIfNeeded() {
  const std::lock_guard lock(providerLock);
  if (providerInstalled) return;
  Vaskmere::registerHTTPHeaderProvider(
      [](const VaskmereHTTPHeaderRequest& request) { return shared().headers(request.method, request.url); });
  // Set only after registration has returned, so an exception leaves the flag false.
  providerInstalled = true;
}

}  // namespace pallimer
