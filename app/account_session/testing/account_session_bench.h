// An account session as the application builds it, for account tests: the real enrollment and
// account clients, credential store and web Apple provider, against the fake account service over
// TLS from a test certificate authority, headless. The browser is a RedirectFollowingPresenter;
// the keychain a MemoryKeychain behind a CountingCredentialBacking; the session's wall clock and
// renewal timer run on a FakeClock (HTTP and the browser login keep real time, so the fake clock's
// pending timers are the session's own). Needs the test's QCoreApplication; main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/account_client/account_client.h"
#include "app/account_client/enrollment_client.h"
#include "app/account_client/testing/fake_account_service.h"
#include "app/account_session/account_session.h"
#include "app/account_session/testing/counting_credential_backing.h"
#include "app/account_session/testing/redirect_following_presenter.h"
#include "app/browser_login/web_apple_credential_provider.h"
#include "platform/http/network_http_client.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/in_flight_http_client.h"

namespace pallimer::testing {

// Collects every snapshot one updates() stream yields, in order, while it lives.
class SnapshotLog {
 public:
  explicit SnapshotLog(AccountSession& session);
  ~SnapshotLog();
  const std::vector<AccountSessionSnapshot>& snapshots() const { return *snapshots_; }
  std::vector<AccountSessionStatus> statuses() const;

 private:
  std::shared_ptr<std::vector<AccountSessionSnapshot>> snapshots_ = std::make_shared<std::vector<AccountSessionSnapshot>>();
  platform::CancellationSource stop_;
};

// Where a bench's session signs in: a fake account service's origin and the PEM of the CA that
// issued its identity.
struct AccountServiceAddress {
  std::string origin;
  std::string caPem;
};

class AccountSessionBench {
 public:
  static constexpr const char* kEnvironment = "test-environment";
  // The wall-clock time at which the fake clock starts.
  static const LibraryDate kStart;

  // Without an address the session signs in against this bench's own fake; with one, against the
  // fake another process serves there (a device driver's), and this bench's fake stays unused.
  explicit AccountSessionBench(std::optional<AccountServiceAddress> elsewhere = std::nullopt);
  ~AccountSessionBench();

  // What the session is built from; tests may replace a service and build their own session.
  AccountSession::Services services();
  LibraryDate now() const;

  // A new credential store and session over the same keychain items, as after the application
  // ended: the old session is dropped once its work has settled.
  void restart();
  // Signs in with the fake's Apple user, which must succeed.
  void signedIn();
  AccountKey account() const;
  // This bench's own fake, for a bench in another process.
  AccountServiceAddress address() const;
  // Requests the fake received on this path, e.g. "/session/renew" or "/enroll".
  int requestsTo(const std::string& path) const;
  // The requests the fake received from the first-th on, as "<method> <path>".
  std::vector<std::string> requestsFrom(std::size_t first) const;
  // Moves the fake clock on by step and lets the work of the timers that fired on the way settle.
  void advance(std::chrono::milliseconds step);
  // Runs the event loop until the session's background work (timer renewals, the unbind job) has
  // settled: no request is in flight and neither the keychain nor the fake has seen a call for a
  // few quiet turns.
  void drain();
  // The keychain's items without the namespace digest: "session", "identity:<profile>" reads
  // "identity:", and so on, for comparing against what a state must hold.
  std::multiset<std::string> itemKinds() const;

  FakeAccountService fake;
  platform::testing::FakeClock clock;
  platform::SteadyClock realClock;
  platform::NetworkHttpClient network;
  // What the session's clients send through: the network, counting what is still in flight.
  platform::testing::InFlightHttpClient http{network};
  platform::MemoryKeychain keychain;
  RedirectFollowingPresenter presenter{http};
  CountingCredentialBacking* backing = nullptr;
  std::shared_ptr<AccountCredentialStore> store;
  std::shared_ptr<EnrollmentClient> enrollment;
  std::shared_ptr<AccountClient> accountClient;
  std::shared_ptr<WebAppleCredentialProvider> provider;
  std::shared_ptr<AccountSession> session;

 private:
  void makeStore();
};

}  // namespace pallimer::testing
