// The route credential table: which engine requests get the route's headers, the operation slot,
// and the waits of replace and drain, on a clock the tests move by hand.
#include "app/account_sync/route_credentials.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Acquisition = RouteCredentials::Acquisition;
using Availability = RouteCredentials::Availability;
using Headers = std::vector<VaskmereHTTPHeader>;

// A route is keyed by its full URL without a trailing slash, and the engine's requests are this
// key plus an endpoint. The other key differs only in the remote's name, so a loose prefix match
// would show up in the tests.
const std::string kKey = "https://sync.example.test:8443/v1/account-sync/remotes/r1/notes";
const std::string kOtherKey = "https://sync.example.test:8443/v1/account-sync/remotes/r2/notes";
const AccountKey kAccount{"production", "user-1"};
const AccountKey kOtherAccount{"production", "user-2"};
const std::string kChunk40 = "0123456789abcdef0123456789abcdef01234567";
// Adds 24 digits to the 40 of kChunk40. An address of 64 hex digits is refused although it starts
// with an accepted one.
const std::string kChunk64 = kChunk40 + "89abcdef89abcdef89abcdef";

class RouteCredentialsTest : public ::testing::Test {
 protected:
  // The expiry counts from the fake clock at the moment of this call, so a snapshot made after an
  // advance gets its full lifetime from then on.
  RouteCredentials::Snapshot snapshot(std::string token, std::optional<std::string> reservation = std::nullopt,
                                      AccountKey account = kAccount, std::chrono::seconds lifetime = 3600s) {
    RouteCredentials::Snapshot made{account, platform::SecretText(QByteArray::fromStdString(token)),
                                    clock.now() + lifetime, std::nullopt};
    if (reservation) made.reservation = platform::SecretText(QByteArray::fromStdString(*reservation));
    return made;
  }
  Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  // Runs work on a thread and waits until the key shows as draining, which replace and drain mark
  // before they wait.
  std::thread waiting(std::function<void()> work, const std::string& key = kKey) {
    // The loop below has no time limit. The work must have to wait for a slot that the caller
    // already holds, or the draining state could pass between two looks and the loop would not
    // end. The caller has to release that slot and then join the returned thread.
    std::thread thread(std::move(work));
    while (table.availability(key) != Availability::draining) std::this_thread::sleep_for(1ms);
    return thread;
  }

  // Declared before the table, which is built on it, and so also destroyed after it.
  platform::testing::FakeClock clock;
  RouteCredentials table{clock};
};

TEST_F(RouteCredentialsTest, OnlyTheEnginesOwnEndpointsBelowAnInstalledRouteGetHeaders) {
  ASSERT_TRUE(table.replace(snapshot("token-1"), kKey));
  ASSERT_TRUE(table.replace(snapshot("token-2", std::nullopt, kOtherAccount), kOtherKey));
  struct Case {
    std::string method;
    std::string url;
    // An empty list means that the request goes without credentials; it is not an error.
    Headers expected;
  };
  const Headers one = bearer("token-1");
  // Method and URL must both match exactly. PUT on /refs gets the token but POST does not, and a
  // chunk address needs 40 lower-case hex digits, so 39 digits, 64 digits or capitals get nothing.
  const std::vector<Case> cases{
      {"GET", kKey + "/root", one},
      {"GET", kKey + "/refs", one},
      {"POST", kKey + "/has-chunks", one},
      {"POST", kKey + "/get-chunks", one},
      {"POST", kKey + "/chunks", one},
      {"PUT", kKey + "/refs", one},
      {"PUT", kKey + "/refs-if", one},
      {"POST", kKey + "/commit", one},
      {"GET", kKey + "/chunk/" + kChunk40, one},
      {"GET", kOtherKey + "/refs", bearer("token-2")},
      // The route itself, the bare slash, a query, a fragment, lower-case methods, pairs off the
      // list, other chunk addresses, paths below the endpoints and look-alike routes.
      {"GET", kKey, {}},
      {"GET", kKey + "/", {}},
      {"GET", kKey + "/refs?full=1", {}},
      {"GET", kKey + "/refs#top", {}},
      {"get", kKey + "/refs", {}},
      {"Put", kKey + "/refs", {}},
      {"POST", kKey + "/refs", {}},
      {"DELETE", kKey + "/refs", {}},
      {"GET", kKey + "/commit", {}},
      {"GET", kKey + "/chunk/" + kChunk64, {}},
      {"GET", kKey + "/chunk/" + kChunk40.substr(1), {}},
      {"GET", kKey + "/chunk/0123456789ABCDEF0123456789abcdef01234567", {}},
      {"POST", kKey + "/chunk/" + kChunk40, {}},
      {"GET", kKey + "/refs/main", {}},
      {"GET", kKey + "x/refs", {}},
      {"GET", "https://sync.example.test:8443/v1/account-sync/remotes/r3/notes/refs", {}},
      {"GET", "https://sync.example.test:9443/v1/account-sync/remotes/r1/notes/refs", {}},
      {"GET", "https://user@sync.example.test:8443/v1/account-sync/remotes/r1/notes/refs", {}},
      {"GET", "http://sync.example.test:8443/v1/account-sync/remotes/r1/notes/refs", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.headers(c.method, c.url), c.expected) << c.method << " " << c.url;
  }
}

TEST_F(RouteCredentialsTest, AReservationFollowsTheTokenAndGoesAwayWithTheNextSnapshot) {
  ASSERT_TRUE(table.replace(snapshot("token-1", "secret-1"), kKey));
  EXPECT_EQ(table.headers("PUT", kKey + "/refs"),
            (Headers{{"Authorization", "Bearer token-1"}, {"X-Pallimer-Bootstrap-Reservation", "secret-1"}}));
  // Replace swaps the snapshot as a whole and merges nothing from the old one. A snapshot without
  // a reservation therefore removes the header that the previous one added.
  ASSERT_TRUE(table.replace(snapshot("token-2"), kKey));
  EXPECT_EQ(table.headers("PUT", kKey + "/refs"), bearer("token-2"));
}

TEST_F(RouteCredentialsTest, AnExpiredSnapshotGivesNoHeadersAndRefusesOperationsUntilReplaced) {
  // With a lifetime of 10 seconds, one second is left after the first advance and none after the
  // second.
  ASSERT_TRUE(table.replace(snapshot("token-1", std::nullopt, kAccount, 10s), kKey));
  clock.advance(9s);
  EXPECT_EQ(table.availability(kKey), Availability::available);
  EXPECT_EQ(table.headers("GET", kKey + "/refs"), bearer("token-1"));
  clock.advance(1s);  // expiresAt is not later than now: expired
  EXPECT_EQ(table.headers("GET", kKey + "/refs"), Headers{});
  EXPECT_EQ(table.availability(kKey), Availability::expired);
  EXPECT_EQ(table.acquire(kKey), Acquisition::expired);
  // An expired route stays in the table and can be renewed in place. The refused acquire above
  // took no slot, otherwise this replace would wait for a release that does not come.
  ASSERT_TRUE(table.replace(snapshot("token-2"), kKey));
  EXPECT_EQ(table.acquire(kKey), Acquisition::acquired);
}

TEST_F(RouteCredentialsTest, AnUninstalledRouteIsNotInstalledEverywhere) {
  EXPECT_EQ(table.availability(kKey), Availability::notInstalled);
  EXPECT_EQ(table.acquire(kKey), Acquisition::notInstalled);
  EXPECT_EQ(table.headers("GET", kKey + "/refs"), Headers{});
}

// The slot belongs to one route, not to the account: both routes here have the same account, and
// holding one leaves the other free.
TEST_F(RouteCredentialsTest, OneOperationPerRouteAndOthersRoutesStayFree) {
  ASSERT_TRUE(table.replace(snapshot("token-1"), kKey));
  ASSERT_TRUE(table.replace(snapshot("token-2"), kOtherKey));
  EXPECT_EQ(table.acquire(kKey), Acquisition::acquired);
  EXPECT_EQ(table.acquire(kKey), Acquisition::busy);
  EXPECT_EQ(table.acquire(kOtherKey), Acquisition::acquired);
  table.release(kKey);
  EXPECT_EQ(table.acquire(kKey), Acquisition::acquired);
  table.release(kKey);
  table.release(kKey);  // a release without a held slot changes nothing
  EXPECT_EQ(table.acquire(kKey), Acquisition::acquired);
}

TEST_F(RouteCredentialsTest, ReplaceWaitsForTheRunningOperationWhichStillGetsItsHeaders) {
  ASSERT_TRUE(table.replace(snapshot("token-1"), kKey));
  ASSERT_EQ(table.acquire(kKey), Acquisition::acquired);
  std::atomic<bool> replaced = false;
  std::thread replacing = waiting([&] { replaced = table.replace(snapshot("token-2"), kKey); });
  // Gives a replace that fails to wait the time to finish and be noticed. A slow machine can only
  // hide such an error here; it cannot make a correct table fail.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(replaced);
  // The running operation keeps the old token while the replace waits, since it may still have
  // requests to send. New operations are turned away as busy.
  EXPECT_EQ(table.headers("GET", kKey + "/refs"), bearer("token-1"));
  EXPECT_EQ(table.acquire(kKey), Acquisition::busy);
  table.release(kKey);
  replacing.join();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(table.availability(kKey), Availability::available);
  EXPECT_EQ(table.headers("GET", kKey + "/refs"), bearer("token-2"));
}

TEST_F(RouteCredentialsTest, ADrainWhileReplaceWaitsMakesItAnswerFalseAndLeavesTheRouteNotInstalled) {
  ASSERT_TRUE(table.replace(snapshot("token-1"), kKey));
  // A second route of the account shows when the drain has begun: it marks both.
  ASSERT_TRUE(table.replace(snapshot("token-1"), kOtherKey));
  ASSERT_EQ(table.acquire(kKey), Acquisition::acquired);
  // Holds -1 until replace answers, then 1 for true or 0 for false, so a replace that still waits
  // can be told from one that was refused.
  std::atomic<int> replaced = -1;
  std::thread replacing = waiting([&] { replaced = table.replace(snapshot("token-2"), kKey) ? 1 : 0; });
  std::atomic<bool> drained = false;
  // The waiting replace has already marked kKey as draining, so watching that key would return
  // before the drain has started. The other route turns to draining only through the drain.
  std::thread draining = waiting(
      [&] {
        table.drain(kAccount);
        drained = true;
      },
      kOtherKey);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(drained);
  EXPECT_EQ(replaced, -1);
  // One release lets both threads go on. Whichever wakes first, the replace must not install
  // token-2, or credentials would be left behind for an account that was just drained.
  table.release(kKey);
  replacing.join();
  draining.join();
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(table.availability(kKey), Availability::notInstalled);
  EXPECT_EQ(table.acquire(kKey), Acquisition::notInstalled);
  EXPECT_EQ(table.headers("GET", kKey + "/refs"), Headers{});
  ASSERT_TRUE(table.replace(snapshot("token-3"), kKey));
  EXPECT_EQ(table.availability(kKey), Availability::available);
}

TEST_F(RouteCredentialsTest, DrainRemovesOnlyTheAccountsRoutesAfterTheirOperationsEnd) {
  ASSERT_TRUE(table.replace(snapshot("token-1"), kKey));
  ASSERT_TRUE(table.replace(snapshot("token-2", std::nullopt, kOtherAccount), kOtherKey));
  ASSERT_EQ(table.acquire(kKey), Acquisition::acquired);
  std::atomic<bool> drained = false;
  std::thread draining = waiting([&] {
    table.drain(AccountKey{"production", "user-1"});
    drained = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(drained);
  EXPECT_EQ(table.headers("GET", kKey + "/refs"), bearer("token-1"));
  // The drain of the first account is still waiting at this point, and it must not hold up
  // operations of another account.
  EXPECT_EQ(table.acquire(kOtherKey), Acquisition::acquired);
  table.release(kKey);
  draining.join();
  EXPECT_EQ(table.availability(kKey), Availability::notInstalled);
  EXPECT_EQ(table.headers("GET", kOtherKey + "/refs"), bearer("token-2"));
}

// The drain runs on the test's own thread, so one that waited here would hang the test. It must
// also leave no mark that refuses a later install.
TEST_F(RouteCredentialsTest, ADrainOfAnAccountWithoutRoutesReturnsAtOnce) {
  table.drain(kAccount);
  ASSERT_TRUE(table.replace(snapshot("token-1"), kKey));
  EXPECT_EQ(table.availability(kKey), Availability::available);
}

// Threads take and give back slots and read headers while replace and drain wait for them. Every
// wait ends, and a request sees a whole snapshot: the token and reservation of one install.
TEST_F(RouteCredentialsTest, WaitsEndAndSnapshotsAreNeverSeenHalfInstalled) {
  // The variable sets the length of the run. Text that is not a number gives 0 rounds, and then
  // the loop below installs nothing.
  const int rounds = std::getenv("PALLIMER_CREDENTIALS_STRESS_ROUNDS") != nullptr
                         ? std::atoi(std::getenv("PALLIMER_CREDENTIALS_STRESS_ROUNDS"))
                         : 200;
  std::atomic<bool> stop = false;
  std::atomic<bool> mixed = false;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (!stop) {
        if (table.acquire(kKey) == Acquisition::acquired) {
          std::this_thread::yield();
          table.release(kKey);
        }
        const Headers seen = table.headers("PUT", kKey + "/refs");
        // Both values of a round end in its number, so "token-7" with "secret-7" compares equal
        // and "token-7" with "secret-8" is caught. No headers at all is allowed, as the route is
        // absent before the first install and after a drain.
        if (seen.size() == 2 && seen[0].value.substr(std::string("Bearer token-").size()) !=
                                    seen[1].value.substr(std::string("secret-").size())) {
          mixed = true;
        }
        if (seen.size() == 1) mixed = true;  // every snapshot here has a reservation
      }
    });
  }
  for (int round = 0; round < rounds; ++round) {
    const std::string n = std::to_string(round);
    table.replace(snapshot("token-" + n, "secret-" + n), kKey);
    // Rounds 9, 19 and so on remove the route, and the next round installs it again. The workers
    // thus also meet the state without a route.
    if (round % 10 == 9) table.drain(kAccount);
  }
  // The workers loop until this is set, so it has to come before the joins. A replace or drain
  // whose wait does not end shows as a hang before this line.
  stop = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_FALSE(mixed);
}

}  // namespace
}  // namespace pallimer
