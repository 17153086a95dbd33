// The process's table of credentials for the engine's requests to account routes. A route is keyed
// by the absolute text of its remote URL (sync origin + "v1/account-sync/remotes/<id>/notes").
// The sync transport installs a snapshot per route, holds the route's one operation slot around
// every remote operation, and drains an account's routes when the account is invalidated; the
// engine's header provider, called on the engine's request threads, asks headers() for each
// request. One mutex guards the table; replace() and drain() wait on its condition until the
// operations they must outlive have released their slots.
//
// Time is read from an injected monotonic clock, so a jump of the wall clock neither expires nor
// extends a token.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/library_backup/account_key.h"
#include "app/vaskmere/http_header_provider.h"
#include "platform/async/clock.h"
#include "platform/http/secret_text.h"

namespace pallimer {

class RouteCredentials {
 public:
  struct Snapshot {
    AccountKey account;
    platform::SecretText token;  // the API session's bearer token
    platform::Clock::TimePoint expiresAt;
    std::optional<platform::SecretText> reservation;  // the bootstrap reservation's secret while seeding
  };

  enum class Availability { available, notInstalled, draining, expired };
  enum class Acquisition { acquired, notInstalled, busy, expired };

  static constexpr const char* kAuthorizationHeader = "Authorization";
  static constexpr const char* kReservationHeader = "X-Pallimer-Bootstrap-Reservation";

  explicit RouteCredentials(const platform::Clock& clock);
  RouteCredentials(const RouteCredentials&) = delete;
  RouteCredentials& operator=(const RouteCredentials&) = delete;

  // The one table of the process, on the steady clock; the header provider reads it.
  static RouteCredentials& shared();
  // The monotonic clock that snapshots expire on.
  const platform::Clock& clock() const { return clock_; }

  // Installs or refreshes the route's snapshot once no operation of the route runs; false, storing
  // nothing, when the snapshot's account was drained while it waited.
  bool replace(Snapshot snapshot, const std::string& key);
  // Bumps the account's epoch, waits until no operation of its routes runs, then removes their
  // snapshots.
  void drain(const AccountKey& account);
  Availability availability(const std::string& key);
  // Takes the route's operation slot; a held or draining route answers busy.
  Acquisition acquire(const std::string& key);
  // Gives the slot back; once per acquired answer.
  void release(const std::string& key);

  // The extra headers of one engine request: the bearer token, then the reservation when one is
  // installed, for an unexpired route and one of the engine's own endpoints below it; otherwise none.
  // Draining does not withdraw them: the operations a drain waits for still need them.
  std::vector<VaskmereHTTPHeader> headers(std::string_view method, std::string_view url) const;

  // Registers, once per process, the engine's header provider answering from shared(). Throws the
  // engine wrapper's registration error when the engine refuses; a later call tries again.
  static void installProviderIfNeeded();

 private:
  bool isExpired(const Snapshot& snapshot) const;
  bool isRunning(const std::string& key) const;
  std::int64_t epochOf(const AccountKey& account) const;

  const platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Snapshot> snapshots_;
  std::map<std::string, std::int64_t> activeOperations_;
  std::set<std::string> drainingRoutes_;
  std::unordered_map<AccountKey, std::int64_t> accountEpoch_;
};

}  // namespace pallimer
