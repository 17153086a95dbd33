// The session-bound provisioning end to end, headless: the account signed in by the account
// session's bench over TLS, the provisioning client talking TLS to the fake provisioning service,
// which checks every token with the fake account service.
#include <set>

#include <gtest/gtest.h>

#include "app/account_session/tests/session_test_support.h"
#include "app/account_sync/testing/account_sync_bench.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using Failure = HTTPAccountSyncProvisioning::Failure;
using testing::AccountSyncBench;
using testing::finishes;
using testing::start;

// Reserving and completing must name the same commit, since the fake answers 409 to a completion
// with another one.
const std::string kCommit = "0123456789abcdef";

// The headers the client set, leaving out those the network layer adds to every request (the
// platform client's refusal of caches among them).
std::set<std::string> applicationHeaders(const platform::testing::RecordedRequest& request) {
  // Entries must be in lower case, because each header name is lowered before it is looked up
  // here.
  static const std::set<std::string> transportHeaders{"host", "connection", "accept-encoding", "accept-language",
                                                      "user-agent", "content-length", "http2-settings",
                                                      "cache-control", "pragma", "remote_addr", "remote_port",
                                                      "local_addr", "local_port"};
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = QString::fromStdString(name).toLower().toStdString();
    if (!transportHeaders.contains(lower)) names.insert(lower);
  }
  return names;
}

// Each test gets a bench of its own, with its own accounts, provisioning service and request log,
// so request counts start afresh.
class AccountSyncEndToEndTest : public ::testing::Test {
 protected:
  AccountSyncEndToEndTest() { platform::testing::coreApplication(); }

  // Starts the task and waits for it to finish, whether with a value or an error. A task that does
  // not finish is only an EXPECT failure, as a function returning a value cannot use ASSERT, so
  // callers check the value or error themselves.
  template <typename T>
  std::shared_ptr<testing::Running<T>> finished(QCoro::Task<T> task) {
    auto running = start(std::move(task));
    EXPECT_TRUE(finishes(running));
    return running;
  }
  // Asks the session each time, so after a renewal this gives the new token. The session must be
  // able to supply one, as the value is read unchecked.
  std::string currentToken() {
    auto fresh = finished(bench.account.session->ensureFresh());
    return fresh->value->accessToken.reveal().toStdString();
  }
  // Passed wherever the interface wants a session. The provisioning under test uses the signed-in
  // session instead, which shows in the request carrying currentToken() and not "ignored".
  APISession unusedSession() const { return APISession{platform::SecretText("ignored"), 0, "nobody", "none"}; }

  AccountSyncBench bench;
};

// Walks one account from uninitialized to ready, with a token revoked on the way. The steps depend
// on each other and run in the order written, not by their numbers: the revoked token is tried
// while the reservation is open, and the refusal of every token comes last because it signs the
// account out.
TEST_F(AccountSyncEndToEndTest, ProvisionsAnAccountThroughTheSignedInSession) {
  bench.account.signedIn();
  const AccountKey account = bench.account.account();
  SessionAccountSyncProvisioning& provisioning = *bench.provisioning;

  // 1. Uninitialized, asked with a plain GET.
  auto first = finished(provisioning.status(unusedSession(), account));
  ASSERT_TRUE(first->value);
  EXPECT_EQ(first->value->phase, RemotePhase::uninitialized);
  EXPECT_FALSE(first->value->route);
  const auto statusRequests = bench.provisioningRequests("status");
  ASSERT_EQ(statusRequests.size(), 1u);
  EXPECT_EQ(statusRequests[0].method, "GET");
  // The whole set is compared, so any further header the client starts to send fails here.
  EXPECT_EQ(applicationHeaders(statusRequests[0]), (std::set<std::string>{"authorization", "accept"}));
  EXPECT_EQ(statusRequests[0].header("Authorization"), "Bearer " + currentToken());
  EXPECT_EQ(statusRequests[0].header("Accept"), "application/json");
  EXPECT_TRUE(statusRequests[0].body.empty());

  // 2. A reservation.
  auto reserved = finished(provisioning.reserveBootstrap(unusedSession(), account, BootstrapSource::emptyDatabase, kCommit));
  ASSERT_TRUE(reserved->value);
  // The 3600 is the fake's kReservationSeconds. The comparison is exact, so it relies on the
  // bench's clock reading the same here as when the client dated the reservation.
  EXPECT_EQ(reserved->value->expiresAt, bench.account.now() + std::chrono::seconds(3600));
  const auto reservations = bench.provisioningRequests("bootstrap/reservations");
  ASSERT_EQ(reservations.size(), 1u);
  const auto key = reservations[0].header("Idempotency-Key");
  ASSERT_TRUE(key);

  // 5. The token revoked once: one 401, one renewal, and the repeat carries the new token and the
  // same key, and gets the same reservation back.
  const std::string revoked = currentToken();
  bench.account.fake.revokeAccessToken(revoked);
  const int renewals = bench.account.requestsTo("/session/renew");
  auto again = finished(provisioning.reserveBootstrap(unusedSession(), account, BootstrapSource::emptyDatabase, kCommit));
  ASSERT_TRUE(again->value);
  // The same id depends on the same key: with a new key the fake would answer 409 while this
  // reservation is open.
  EXPECT_EQ(again->value->id, reserved->value->id);
  EXPECT_EQ(bench.account.requestsTo("/session/renew"), renewals + 1);
  const auto repeated = bench.provisioningRequests("bootstrap/reservations");
  ASSERT_EQ(repeated.size(), 3u);  // the first call, then the refused one and its repeat
  EXPECT_EQ(repeated[1].header("Authorization"), "Bearer " + revoked);
  EXPECT_EQ(repeated[2].header("Authorization"), "Bearer " + currentToken());
  // Without this, the two checks above would also pass if the repeat had carried the old token.
  EXPECT_NE(currentToken(), revoked);
  EXPECT_EQ(repeated[1].header("Idempotency-Key"), key);
  EXPECT_EQ(repeated[2].header("Idempotency-Key"), key);

  // 3. Initializing, with the route.
  auto initializing = finished(provisioning.status(unusedSession(), account));
  ASSERT_TRUE(initializing->value);
  EXPECT_EQ(initializing->value->phase, RemotePhase::initializing);
  ASSERT_TRUE(initializing->value->route);
  EXPECT_EQ(initializing->value->route->routeID, bench.service.routeOf(account.userID));
  EXPECT_EQ(initializing->value->route->account, account);

  // 4. Completed: ready.
  auto completed = finished(provisioning.completeBootstrap(unusedSession(), account, *again->value, kCommit));
  ASSERT_TRUE(completed->value);
  EXPECT_EQ(completed->value->phase, RemotePhase::ready);
  EXPECT_EQ(completed->value->route, initializing->value->route);

  // 7. Another account than the signed-in one: nothing is sent.
  const std::size_t sent = bench.service.requests().size();
  auto other = finished(provisioning.status(unusedSession(), AccountKey{account.backendEnvironmentID, "someone-else"}));
  // The error is the session's own kind, not an HTTP failure, because the call ends before any
  // request.
  EXPECT_EQ(other->errorAs<AccountSessionFailure>(), AccountSessionFailure(AccountSessionFailure::Kind::signedOut));
  EXPECT_EQ(bench.service.requests().size(), sent);

  // 6. Every token refused: one renewal, then the account is signed out and the call fails 401.
  bench.service.setRefusesEveryToken(true);
  const int renewalsBefore = bench.account.requestsTo("/session/renew");
  auto refused = finished(provisioning.status(unusedSession(), account));
  EXPECT_EQ(refused->errorAs<Failure>(), Failure::http(401));
  EXPECT_EQ(bench.account.requestsTo("/session/renew"), renewalsBefore + 1);
  // The two are the refused request and its repeat after the renewal. Counting from the value
  // taken in step 7 works because that step sent nothing.
  EXPECT_EQ(bench.service.requests().size(), sent + 2);
  EXPECT_EQ(bench.account.session->snapshot().status, AccountSessionStatus::signedOut);
}

// Each fault must surface as one specific failure after a single request, with no retry and no
// sign-out. All the status calls share one account, which stays uninitialized because nothing is
// ever reserved.
TEST_F(AccountSyncEndToEndTest, ServiceFaultsOverTheNetwork) {
  bench.account.signedIn();
  const AccountKey account = bench.account.account();
  // The target is on the fake's own server, so a redirect that was followed would show up among
  // its recorded requests.
  const std::string elsewhere = bench.service.origin() + "/v1/account-sync/elsewhere";
  platform::testing::LoopbackResponse redirect = platform::testing::LoopbackResponse::withStatus(302);
  redirect.headers.emplace_back("Location", elsewhere);
  // The faults are kept as functions because each is used up by the next request or answer, so it
  // must be set just before its own call. The last two cases are successful answers with bad
  // content: a required member missing, and a known optional member present but incomplete.
  const struct {
    const char* name;
    std::function<void()> inject;
    Failure failure;
  } cases[] = {
      {"403", [&] { bench.service.injectFault(platform::testing::LoopbackResponse::withStatus(403)); },
       Failure::http(403)},
      {"503", [&] { bench.service.injectFault(platform::testing::LoopbackResponse::withStatus(503)); },
       Failure::http(503)},
      {"302", [&] { bench.service.injectFault(redirect); }, Failure::http(302)},
      {"oversize", [&] { bench.service.injectFault(platform::testing::LoopbackResponse::oversize(65537)); },
       Failure::invalidResponse()},
      {"missing generation", [&] { bench.service.omitFromNextAnswer("catalog_generation"); },
       Failure::invalidResponse()},
      {"an extra reservation without its secret",
       [&] { bench.service.addToNextAnswer("reservation", R"({"id":"r","expires_in":1,"catalog_generation":0,"intended_commit":"c"})"); },
       Failure::invalidResponse()},
  };
  for (const auto& c : cases) {
    // Counted anew for each case, so the check below means one request per fault: the 503 is not
    // retried and the 302 is not followed.
    const std::size_t sent = bench.service.requests().size();
    c.inject();
    auto status = finished(bench.provisioning->status(unusedSession(), account));
    EXPECT_EQ(status->errorAs<Failure>(), c.failure) << c.name;
    EXPECT_EQ(bench.service.requests().size(), sent + 1) << c.name;
  }
  for (const auto& request : bench.service.requests()) EXPECT_NE(request.path, "/v1/account-sync/elsewhere");

  // A member the client does not know changes nothing.
  bench.service.addToNextAnswer("announcement", R"({"text":"hello"})");
  auto extra = finished(bench.provisioning->status(unusedSession(), account));
  ASSERT_TRUE(extra->value);
  EXPECT_EQ(extra->value->phase, RemotePhase::uninitialized);
  // None of the faults above cost the account its session, in contrast to the repeated 401 in the
  // other test.
  EXPECT_EQ(bench.account.session->snapshot().status, AccountSessionStatus::signedIn);
}

}  // namespace
}  // namespace pallimer
