// Restore at start: the stored account comes back with a renewed session and its profile, or the
// session ends up signed out (refusals, nothing or nothing usable stored) or back where it was
// (failures that are no refusal).
#include <QTcpServer>

#include <gtest/gtest.h>

#include "app/account_client/enrollment_client.h"
#include "app/account_session/session_error_classification.h"
#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/account_state/credential_item_names.h"
#include "app/account_state/credential_records.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Failure = AccountSessionFailure;
using Status = AccountSessionStatus;
using Kinds = std::multiset<std::string>;
using Requests = std::vector<std::string>;
using Statuses = std::vector<Status>;
using testing::AccountSessionBench;
using testing::finishes;
using testing::ForwardingEnrollment;
using testing::kClearedItems;
using testing::kSignedInItems;
using testing::SnapshotLog;
using testing::start;

// Drives AccountSession::restore() on a bench with a scripted server and a test clock, and holds
// what a caller sees (the error, the published snapshots, the session-ended hook) against what is
// left outside: requests, stored items, bound devices, pending timers. The case table builds a new
// RestoreBench per row and keeps one order: sign in, restart unless the session is kept, run the
// row's script, restore, drain, compare. Three further tests cover an overlapping operation, a
// sign-out in the middle, and the number of requests and keychain calls.
const Requests kRenewal{"POST /session/challenge", "POST /session/renew"};
// Compared as a sequence, so the order counts: the session is renewed first, then this device's
// platform is registered, and the profile is read last, when it can already list that platform.
const Requests kRestore{"POST /session/challenge", "POST /session/renew", "PUT /v1/devices/current/platform",
                        "GET /v1/account"};
// kClearedItems plus the stored session: a restore that finds the active account of another
// environment drops that record and leaves the session item in place.
const Kinds kWithoutActiveAccount{"apple-identity-binding-v1", "identity-binding-v1", "identity:", "session-v1"};

// For a restore whose profile read is refused: it runs its four requests again from the challenge
// on, eight in all.
Requests twice(const Requests& requests) {
  Requests both = requests;
  both.insert(both.end(), requests.begin(), requests.end());
  return both;
}

// An https origin on which nothing listens: connections to it are refused.
std::string closedOrigin() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  // Read before close(), because a server that no longer listens reports port 0.
  const quint16 port = server.serverPort();
  server.close();
  return "https://127.0.0.1:" + std::to_string(port);
}

using ErrorCheck = std::function<bool(const std::exception_ptr&)>;
const ErrorCheck succeeded = [](const std::exception_ptr& error) { return !error; };
const ErrorCheck renewalRefused = [](const std::exception_ptr& error) { return isRenewalRefusal(error); };
// Asks for an error as well, so that an unexpected success does not pass as a failure that is no
// refusal.
const ErrorCheck noRefusal = [](const std::exception_ptr& error) { return error && !isSessionRefusal(error); };
const ErrorCheck unauthorized = [](const std::exception_ptr& error) {
  return isAccountClientError(error, AccountClientError::Kind::unauthorized);
};
// Rethrows to get at the typed failure. No error, an error of another type and a Failure of
// another kind all give false.
ErrorCheck failedWith(Failure::Kind kind) {
  return [kind](const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
      return failure.kind() == kind;
    } catch (...) {
    }
    return false;
  };
}

class RestoreBench {
 public:
  RestoreBench() : forwarding(std::make_shared<ForwardingEnrollment>(bench.enrollment)) { remake(); }

  void remake() {
    auto services = bench.services();
    services.enrollment = forwarding;
    bench.session = AccountSession::make(services);
  }
  // remake() has to come last, so that the session a test goes on with uses the forwarder again.
  void restart() {
    bench.restart();
    remake();
  }
  // Sends enrollment calls to a closed port. The renewal fails there before anything reaches the
  // fake server, hence the empty request lists of the two rows that use this.
  void refuseConnections() {
    const QString origin = QString::fromStdString(closedOrigin());
    forwarding->target = std::make_shared<EnrollmentClient>(origin, origin, bench.http, std::nullopt, false);
  }
  // Writes over the record under the same item name and with the bench's own user, so that the
  // environment is what makes the restore reject it.
  void storeActiveAccountOf(const std::string& environment) {
    const CredentialItemNames names(bench.store->appNamespace());
    const StoredActiveAccount record{AccountKey{environment, bench.account().userID}, "apple-user"};
    KeychainStore(bench.keychain, bench.store->appNamespace()).save(credential_json::encode(record), names.activeAccount());
  }

  AccountSessionBench bench;
  std::shared_ptr<ForwardingEnrollment> forwarding;
};

struct RestoreCase {
  const char* name;
  bool signIn;       // sign in before the restore
  bool keepSession;  // restore over that signed-in session instead of after a restart
  std::function<void(RestoreBench&)> script;
  ErrorCheck result;
  Statuses published;  // after the snapshot current when the restore began
  Requests requests;   // from the restore's start
  Kinds items;
  int hookCalls;       // sessionEnded told the session ended, not deleted
  bool registered = true;  // a restored summary lists this device's platform
};

// The bearer tokens of the profile reads from the first-th request on.
std::vector<std::string> profileReadTokens(const AccountSessionBench& bench, std::size_t first) {
  std::vector<std::string> tokens;
  const auto requests = bench.fake.requests();
  for (std::size_t index = first; index < requests.size(); ++index) {
    if (requests[index].method == "GET" && requests[index].path == "/v1/account") {
      tokens.push_back(requests[index].header("Authorization").value_or(""));
    }
  }
  return tokens;
}

TEST(Restore, Cases) {
  platform::testing::coreApplication();
  const auto nothing = [](RestoreBench&) {};
  // Refuses one renewal. The challenge before it is still answered, which is why kRenewal holds
  // both requests. The status is 401 for each of the three refusals, so the detail text alone
  // tells them apart. The lambda keeps the bare pointer, so detail must outlive the case, as the
  // literals below do.
  const auto refuseRenewal = [](const char* detail) {
    return [detail](RestoreBench& test) {
      test.bench.fake.refuseNext("/session/renew", 401, std::string(R"({"detail": ")") + detail + "\"}");
    };
  };
  // Queues one refusal per read. With 1, the first read is refused and the second, after another
  // renewal, succeeds. With 2, the retry is refused as well and the restore ends signed out
  // instead of trying a third time.
  const auto refuseProfile = [](int times) {
    return [times](RestoreBench& test) {
      for (int time = 0; time < times; ++time) {
        test.bench.fake.refuseNext("/v1/account", 401, R"({"detail": "invalid or expired api token"})");
      }
    };
  };
  // Refusals leave kClearedItems and call the hook once. Refused connections keep kSignedInItems,
  // call no hook, and lead back to signedIn or, without a session, to temporarilyUnavailable.
  // Another user's profile publishes signedOut twice, and its row expects both.
  const RestoreCase cases[] = {
      {"nothing stored", false, false, nothing, succeeded, {Status::restoring, Status::signedOut}, {}, {}, 0},
      {"a stored account", true, false, nothing, succeeded, {Status::restoring, Status::signedIn}, kRestore,
       kSignedInItems, 0},
      {"over the signed-in session", true, true, nothing, succeeded, {Status::restoring, Status::signedIn}, kRestore,
       kSignedInItems, 0},
      {"device unknown", true, false, refuseRenewal("device_unknown"), renewalRefused,
       {Status::restoring, Status::signedOut}, kRenewal, kClearedItems, 1},
      {"invalid proof", true, false, refuseRenewal("invalid device proof"), renewalRefused,
       {Status::restoring, Status::signedOut}, kRenewal, kClearedItems, 1},
      {"account deleting", true, false, refuseRenewal("account_deleting"), renewalRefused,
       {Status::restoring, Status::signedOut}, kRenewal, kClearedItems, 1},
      {"connection refused without a session", true, false, [](RestoreBench& test) { test.refuseConnections(); },
       noRefusal, {Status::restoring, Status::temporarilyUnavailable}, {}, kSignedInItems, 0},
      {"connection refused over the signed-in session", true, true,
       [](RestoreBench& test) { test.refuseConnections(); }, noRefusal, {Status::restoring, Status::signedIn}, {},
       kSignedInItems, 0},
      {"profile unauthorized once", true, false, refuseProfile(1), succeeded, {Status::restoring, Status::signedIn},
       twice(kRestore), kSignedInItems, 0},
      {"profile unauthorized twice", true, false, refuseProfile(2), unauthorized,
       {Status::restoring, Status::signedOut}, twice(kRestore), kClearedItems, 1},
      {"another user's profile", true, false,
       [](RestoreBench& test) { test.bench.fake.refuseNext("/v1/account", 200, testing::profileBodyOf("someone-else")); },
       failedWith(Failure::Kind::profileAccountMismatch), {Status::restoring, Status::signedOut, Status::signedOut},
       kRestore, kClearedItems, 1},
      {"platform registration refused", true, false,
       [](RestoreBench& test) {
         // A failed registration does not fail the restore: the profile is still read, but its
         // summary lists no platform and is not complete, which the row's trailing false stands
         // for.
         test.bench.fake.answerNext("/v1/devices/current/platform", platform::testing::LoopbackResponse::withStatus(500));
       },
       succeeded, {Status::restoring, Status::signedIn}, kRestore, kSignedInItems, 0, false},
      {"another environment's record", true, false,
       [](RestoreBench& test) { test.storeActiveAccountOf("another-environment"); }, succeeded,
       {Status::restoring, Status::signedOut}, {}, kWithoutActiveAccount, 1},
  };
  for (const RestoreCase& test : cases) {
    SCOPED_TRACE(test.name);
    RestoreBench fixture;
    AccountSessionBench& bench = fixture.bench;
    if (test.signIn) {
      bench.signedIn();
      bench.drain();
      if (!test.keepSession) fixture.restart();
    }
    const AccountSessionSnapshot before = bench.session->snapshot();
    // Runs after the sign-in and the restart, so that the scripted answers meet the restore and
    // not the sign-in.
    test.script(fixture);
    std::vector<std::pair<std::string, bool>> hookCalls;
    bench.session->setSessionEnded([&](AccountKey account, bool deleted) -> QCoro::Task<void> {
      hookCalls.emplace_back(account.userID, deleted);
      co_return;
    });
    SnapshotLog log(*bench.session);
    const std::size_t requestsBefore = bench.fake.requests().size();
    auto running = start(bench.session->restore());
    ASSERT_TRUE(finishes(running));
    const LibraryDate restoredAt = bench.now();
    bench.drain();

    EXPECT_TRUE(test.result(running->error));
    Statuses published = log.statuses();
    // The log opens with the snapshot that was current when it was attached, while the table lists
    // what came after it.
    published.erase(published.begin());
    EXPECT_EQ(published, test.published);
    EXPECT_EQ(log.snapshots()[1].account, before.account);  // restoring keeps what was there
    EXPECT_EQ(bench.requestsFrom(requestsBefore), test.requests);
    EXPECT_EQ(bench.itemKinds(), test.items);
    const AccountSessionSnapshot after = bench.session->snapshot();
    if (after.status == Status::signedIn && !running->error) {
      const AccountProfileSummary summary = *after.profileSummary;
      EXPECT_EQ(summary.deviceCount, 1);
      EXPECT_EQ(summary.registeredPlatforms,
                test.registered ? std::set{AnnouncementPlatform::mac} : std::set<AnnouncementPlatform>{});
      EXPECT_EQ(summary.platformsComplete, test.registered);
      EXPECT_EQ(after.expiresAt, restoredAt + 3600s);
      EXPECT_EQ(bench.clock.pendingTimers(), 1u);
      // The installed session is the one whose token read the profile that was accepted.
      auto fresh = start(bench.session->ensureFresh());
      ASSERT_TRUE(finishes(fresh));
      const std::vector<std::string> reads = profileReadTokens(bench, requestsBefore);
      EXPECT_EQ(reads.back(), "Bearer " + fresh->value->accessToken.reveal().toStdString());
      // Two reads mean that the first was refused. The retry must carry a newly issued token, not
      // the one just turned down.
      if (reads.size() == 2) {
        EXPECT_NE(reads.front(), reads.back());
      }
    } else if (after.status == Status::signedIn) {
      EXPECT_EQ(after, before);  // the session from before, without a summary
      EXPECT_EQ(bench.clock.pendingTimers(), 0u);
    } else {
      EXPECT_EQ(bench.clock.pendingTimers(), 0u);
    }
    EXPECT_EQ(int(hookCalls.size()), test.hookCalls);
    for (const auto& [user, deleted] : hookCalls) EXPECT_FALSE(deleted);
    EXPECT_EQ(bench.fake.boundDevices().size(), test.signIn ? 1u : 0u);  // restore unbinds nothing
  }
}

// start() runs a task up to its first suspension, so the first restore is already under way when
// the second begins. The second must be turned away without disturbing the first, which still
// succeeds.
TEST(Restore, IsRefusedWhileASignInOrAnotherRestoreRuns) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  bench.signedIn();
  bench.drain();
  bench.restart();
  auto first = start(bench.session->restore());
  auto second = start(bench.session->restore());
  ASSERT_TRUE(finishes(second));
  EXPECT_EQ(second->errorAs<Failure>(), Failure(Failure::Kind::operationInProgress));
  ASSERT_TRUE(finishes(first));
  EXPECT_FALSE(first->error);

  bench.presenter.holdNextPresentation();
  auto signingIn = start(bench.session->signIn(testing::noRetry));
  // The sign-in at the top already presented once, so a count of 2 means that the held
  // presentation has been reached.
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.presenter.presentations == 2; }));
  const AccountSessionSnapshot during = bench.session->snapshot();
  auto refused = start(bench.session->restore());
  ASSERT_TRUE(finishes(refused));
  EXPECT_EQ(refused->errorAs<Failure>(), Failure(Failure::Kind::operationInProgress));
  EXPECT_EQ(bench.session->snapshot(), during);
  // Ends the held sign-in, so that it is not left waiting when the bench goes out of scope.
  auto cancelled = start(bench.session->cancelSignIn());
  ASSERT_TRUE(finishes(cancelled));
  ASSERT_TRUE(finishes(signingIn));
}

// The stalled platform request opens a gap after the renewal and before the profile read, and the
// sign-out falls into it.
TEST(Restore, ASignOutWhileItWaitsMakesItStale) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  bench.signedIn();
  bench.drain();
  bench.restart();
  bench.fake.answerNext("/v1/devices/current/platform", platform::testing::LoopbackResponse::stalled(300ms));
  SnapshotLog log(*bench.session);
  auto restoring = start(bench.session->restore());
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.requestsTo("/v1/devices/current/platform") == 1; }));
  auto signingOut = start(bench.session->signOut());
  ASSERT_TRUE(finishes(signingOut));
  ASSERT_TRUE(finishes(restoring));
  bench.drain();
  EXPECT_EQ(restoring->errorAs<Failure>(), Failure(Failure::Kind::staleOperation));
  // The first signedOut is the state before the restore. One more follows restoring, so the
  // sign-out and the stale restore together publish it once.
  EXPECT_EQ(log.statuses(), (Statuses{Status::signedOut, Status::restoring, Status::signedOut}));
  EXPECT_EQ(bench.requestsTo("/v1/account"), 0);
}

// A restore costs four requests and a fixed handful of keychain reads, and writes only the renewed
// session (the unbind job it starts reads the queue once).
TEST(Restore, MakesFourRequestsAndAFixedNumberOfKeychainCalls) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  bench.signedIn();
  bench.restart();
  std::map<std::string, int> calls;
  // Attached after the sign-in and the restart, so that their keychain calls stay out of the
  // count.
  bench.backing->onCall([&](const testing::BackingCall& call) { ++calls[call.operation]; });
  const std::size_t before = bench.fake.requests().size();
  auto restored = start(bench.session->restore());
  ASSERT_TRUE(finishes(restored));
  bench.drain();
  ASSERT_FALSE(restored->error);
  EXPECT_EQ(bench.fake.requests().size() - before, 4u);
  // The whole map is compared, so an operation of another name, such as a deletion, fails the test
  // too.
  EXPECT_EQ(calls, (std::map<std::string, int>{{"loadOrCreateIdentity", 1}, {"read", 9}, {"save", 1}}));
}

}  // namespace
}  // namespace pallimer
