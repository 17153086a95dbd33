// SessionAccountSyncTransport over a scripted engine transport and a signed-in session whose
// renewals a test scripts: one operation at a time, credentials installed before each, routes
// forgotten by a drain, and operations overtaken by a drain failing.
#include <gtest/gtest.h>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using TransportFailure = AccountSyncTransportFailure;
using testing::AccountSessionBench;
using testing::finishes;
using testing::noRetry;
using testing::ScriptedAccountSyncing;
using testing::ScriptedEnrollment;
using testing::start;

// Gives no value both for a success and for an error of another type, so a comparison with an
// expected kind fails in either case.
template <typename T>
std::optional<TransportFailure::Kind> failureKind(const std::shared_ptr<testing::Running<T>>& running) {
  const auto failure = running->template errorAs<TransportFailure>();
  return failure ? std::optional(failure->kind()) : std::nullopt;
}

// The engine's report of a 401, which is the failure that makes the transport renew the session.
VaskmereSyncError unauthorizedNative() {
  VaskmereSyncError native;
  native.httpStatus = 401;
  native.message = "unauthorized";
  return native;
}

class SessionTransportTest : public ::testing::Test {
 protected:
  SessionTransportTest() {
    platform::testing::coreApplication();
    auto services = bench.services();
    // The services must be complete before the session is made from them. The scripted enrollment
    // counts renewals, and automatic renewal is off so that a timer cannot add renewals or change
    // the token while a test compares them.
    services.enrollment = scripted;
    services.automaticRenewal = false;
    bench.session = AccountSession::make(services);
    transport = std::make_unique<SessionAccountSyncTransport>(bench.session, engine);
    // The tests start from a signed-in session, because the transport takes its token from there
    // and not from the caller.
    auto signIn = start(bench.session->signIn(noRetry));
    EXPECT_TRUE(finishes(signIn));
    EXPECT_FALSE(signIn->error);
    bench.drain();
  }

  AccountRoute route(std::int64_t generation = 1) const { return AccountRoute{bench.account(), "route-1", generation}; }
  // The token is stale and has no lifetime left on purpose. Install checks this session's user but
  // hands the engine the token of the real session, so this one must not turn up in the engine's
  // calls.
  APISession callerSession(const QString& user = "user-apple-web") const {
    return APISession{platform::SecretText("stale"), 0, user, "device"};
  }
  BootstrapReservation reservation() const { return BootstrapReservation{"res-1", platform::SecretText("s"), {}, 1}; }

  template <typename T>
  std::shared_ptr<testing::Running<T>> finished(QCoro::Task<T> task) {
    auto running = start(std::move(task));
    EXPECT_TRUE(finishes(running));
    return running;
  }
  // The assertion ends only this helper. A failed install is reported, but the calling test goes
  // on.
  void install(const AccountRoute& installed, std::optional<BootstrapReservation> with = std::nullopt) {
    auto running = finished(transport->install(callerSession(), installed.account, installed, std::move(with)));
    ASSERT_FALSE(running->error);
  }
  QByteArray currentToken() {
    auto fresh = finished(bench.session->ensureFresh());
    return fresh->value->accessToken.reveal();
  }

  // The members are initialized before the constructor body uses them. The transport comes last,
  // so it is destroyed before the engine and the session it works on.
  AccountSessionBench bench;
  std::shared_ptr<ScriptedEnrollment> scripted = std::make_shared<ScriptedEnrollment>();
  std::shared_ptr<ScriptedAccountSyncing> engine = std::make_shared<ScriptedAccountSyncing>();
  std::unique_ptr<SessionAccountSyncTransport> transport;
};

TEST_F(SessionTransportTest, InstallsWithTheFreshSessionAndRunsEachOperationAfterAnInstall) {
  install(route(), reservation());
  ASSERT_EQ(engine->calls.size(), 1u);
  EXPECT_EQ(engine->calls[0].token, currentToken());  // not the caller's stale one
  EXPECT_EQ(engine->calls[0].reservationID, "res-1");

  engine->head = "abc123";
  engine->reconciliation = PushReconciliation::remoteBehind;
  EXPECT_FALSE(finished(transport->bind(QUrl("file:///tmp/notes.vaskmere"), route()))->error);
  EXPECT_FALSE(finished(transport->clone(QUrl("file:///tmp/copy.vaskmere"), route()))->error);
  EXPECT_FALSE(finished(transport->pull(route()))->error);
  EXPECT_FALSE(finished(transport->push(route(), "abc123"))->error);
  // The outer optional says whether the call gave a value, the inner one whether the remote has a
  // head.
  EXPECT_EQ(finished(transport->remoteHead(route()))->value, std::optional<std::optional<std::string>>("abc123"));
  EXPECT_EQ(finished(transport->reconcilePush(route(), "abc123"))->value, PushReconciliation::remoteBehind);
  EXPECT_EQ(engine->operations(),
            (std::vector<std::string>{"install", "install", "bind", "install", "clone", "install", "pull", "install",
                                      "push", "install", "remoteHead", "install", "reconcilePush"}));
  for (const auto& call : engine->calls) {
    if (call.operation == "install") {
      // The reservation was passed in once, at the first install. The transport keeps it with the
      // route and sends it again with the install before each operation.
      EXPECT_EQ(call.reservationID, "res-1");
    }
  }
  // Index 8 is the push: the explicit install comes first, then pairs of install and operation for
  // bind, clone, pull and push.
  EXPECT_EQ(engine->calls[8].commit, "abc123");

  engine->head.reset();
  const auto noHead = finished(transport->remoteHead(route()));
  ASSERT_TRUE(noHead->value);  // an answer, not a failure
  EXPECT_EQ(*noHead->value, std::nullopt);
}

// The caller's account, the route's account and the session's user must agree. Each case changes
// one side, and the check has to come before the engine is called.
TEST_F(SessionTransportTest, InstallRefusesAMismatchedSessionBeforeAnything) {
  const struct {
    const char* name;
    AccountKey account;
    QString sessionUser;
  } cases[] = {
      {"route of another account", AccountKey{AccountSessionBench::kEnvironment, "someone-else"}, "user-apple-web"},
      {"route of another environment", AccountKey{"elsewhere", "user-apple-web"}, "user-apple-web"},
      {"session of another user", bench.account(), "someone-else"},
  };
  for (const auto& c : cases) {
    auto running = finished(transport->install(callerSession(c.sessionUser), c.account, route(), std::nullopt));
    EXPECT_EQ(failureKind(running), TransportFailure::Kind::mismatchedSession) << c.name;
  }
  EXPECT_TRUE(engine->calls.empty());
  // A refused install leaves no entry behind, so the route still counts as not installed.
  EXPECT_EQ(failureKind(finished(transport->pull(route()))), TransportFailure::Kind::routeNotInstalled);
  install(route());  // not left busy
}

TEST_F(SessionTransportTest, AnUninstalledRouteIsRefusedWithoutAskingForASession) {
  install(route(1));
  // Signed out, the session would refuse: the route check comes first.
  auto signOut = finished(bench.session->cancelSignIn());
  const struct {
    const char* name;
    AccountRoute route;
  } cases[] = {
      {"never installed", AccountRoute{bench.account(), "route-2", 1}},
      {"another generation of an installed route", route(2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureKind(finished(transport->pull(c.route))), TransportFailure::Kind::routeNotInstalled) << c.name;
  }
  // The one install is the explicit call at the top. The refused pulls neither installed
  // credentials nor renewed the session.
  EXPECT_EQ(engine->count("install"), 1);
  EXPECT_EQ(scripted->renewals, 0);
}

TEST_F(SessionTransportTest, AnOverlappingCallIsRefusedAndTheRunningOneGoesOn) {
  install(route());
  // Stops the push inside the engine. Waiting until it is held there makes the overlap certain;
  // otherwise the pull below might come first.
  engine->holdNext("push");
  auto push = start(transport->push(route(), "abc123"));
  ASSERT_TRUE(platform::testing::runUntil([&] { return engine->isHolding(); }));
  EXPECT_EQ(failureKind(finished(transport->pull(route()))), TransportFailure::Kind::routeDraining);
  // An explicit install is refused like an operation. Letting it through would change the
  // credentials under the running push.
  EXPECT_EQ(failureKind(finished(transport->install(callerSession(), bench.account(), route(), std::nullopt))),
            TransportFailure::Kind::routeDraining);
  engine->release();
  ASSERT_TRUE(finishes(push));
  EXPECT_FALSE(push->error);
  EXPECT_EQ(engine->count("pull"), 0);
  EXPECT_FALSE(finished(transport->pull(route()))->error);  // free again
}

// A drain of one account fails whatever operation is running, even one of another account, but it
// forgets only the routes of the drained account. The caller of the second case can simply try
// again.
TEST_F(SessionTransportTest, ADrainOvertakesOperationsInFlight) {
  const AccountKey other{AccountSessionBench::kEnvironment, "someone-else"};
  const struct {
    const char* name;
    std::string operation;
    AccountKey drained;
    bool routeStays;
  } cases[] = {
      {"A drained during A's push", "push", bench.account(), false},
      {"another account drained during A's pull", "pull", other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeated in each round, because the drain of the first case removed the route.
    install(route());
    engine->holdNext(c.operation);
    auto running = c.operation == "push" ? start(transport->push(route(), "abc123")) : start(transport->pull(route()));
    ASSERT_TRUE(platform::testing::runUntil([&] { return engine->isHolding(); }));
    // The drain completes while the engine still holds the operation. The operation finds out
    // afterwards, when it is released, and then fails with routeDraining.
    auto drain = finished(transport->drainAndInvalidate(c.drained));
    EXPECT_FALSE(drain->error);
    engine->release();
    ASSERT_TRUE(finishes(running));
    EXPECT_EQ(failureKind(running), TransportFailure::Kind::routeDraining);
    EXPECT_EQ(engine->calls.back().operation, "drainAndInvalidate");
    EXPECT_EQ(engine->count(c.operation) >= 1, true);  // the engine ran it; its result was dropped
    const auto next = finished(transport->pull(route()));
    if (c.routeStays) {
      EXPECT_FALSE(next->error);
    } else {
      EXPECT_EQ(failureKind(next), TransportFailure::Kind::routeNotInstalled);
    }
  }
}

// The engine's install ends after the drain. Recording the route at that point would bring back an
// entry that the drain was meant to remove, so the transport has to notice the drain and fail
// instead.
TEST_F(SessionTransportTest, AnInstallOvertakenByADrainRecordsNothing) {
  engine->holdNext("install");
  auto running = start(transport->install(callerSession(), bench.account(), route(), reservation()));
  ASSERT_TRUE(platform::testing::runUntil([&] { return engine->isHolding(); }));
  EXPECT_FALSE(finished(transport->drainAndInvalidate(bench.account()))->error);
  engine->release();
  ASSERT_TRUE(finishes(running));
  EXPECT_EQ(failureKind(running), TransportFailure::Kind::routeDraining);
  EXPECT_EQ(failureKind(finished(transport->pull(route()))), TransportFailure::Kind::routeNotInstalled);
}

TEST_F(SessionTransportTest, AReservationReplacedByNoneIsGone) {
  install(route(), reservation());
  install(route(), std::nullopt);
  EXPECT_FALSE(finished(transport->pull(route()))->error);
  ASSERT_EQ(engine->calls.size(), 4u);
  EXPECT_EQ(engine->calls[0].reservationID, "res-1");
  EXPECT_EQ(engine->calls[2].operation, "install");
  // Index 2 is the install that pull makes for itself, after the two explicit ones. It must send
  // the latest state, without the reservation of the first install.
  EXPECT_EQ(engine->calls[2].reservationID, std::nullopt);
}

// The generation is part of the entry's key. Installing generation 2 does not replace generation
// 1, and generation 3 stays unknown.
TEST_F(SessionTransportTest, TwoGenerationsOfOneRouteAreTwoEntries) {
  install(route(1));
  install(route(2));
  EXPECT_FALSE(finished(transport->pull(route(1)))->error);
  EXPECT_FALSE(finished(transport->pull(route(2)))->error);
  EXPECT_EQ(failureKind(finished(transport->pull(route(3)))), TransportFailure::Kind::routeNotInstalled);
}

TEST_F(SessionTransportTest, RemoteHeadQueriesOnceEvenAfterARenewal) {
  install(route());
  const QByteArray before = currentToken();
  // A 401 leads to one renewal and a fresh install, but the query itself is not sent again. The
  // caller gets expiredSession and has to ask once more, which the second half of the test does.
  engine->failNext("remoteHead", std::make_exception_ptr(TransportFailure::sync(unauthorizedNative(), std::nullopt)));
  auto first = finished(transport->remoteHead(route()));
  EXPECT_EQ(failureKind(first), TransportFailure::Kind::expiredSession);
  EXPECT_EQ(engine->count("remoteHead"), 1);
  EXPECT_EQ(scripted->renewals, 1);
  const QByteArray renewed = currentToken();
  EXPECT_NE(renewed, before);
  EXPECT_EQ(engine->calls.back().operation, "install");  // the repeat installed the renewed token
  EXPECT_EQ(engine->calls.back().token, renewed);
  EXPECT_EQ(bench.session->snapshot().status, AccountSessionStatus::signedIn);

  engine->head = "abc123";
  auto second = finished(transport->remoteHead(route()));
  EXPECT_EQ(second->value, std::optional<std::optional<std::string>>("abc123"));
  EXPECT_EQ(engine->count("remoteHead"), 2);
  // The last call is the query, so the one before it is its install, which must already carry the
  // renewed token.
  EXPECT_EQ(engine->calls[engine->calls.size() - 2].token, renewed);
}

TEST_F(SessionTransportTest, EngineFailuresPassUnchangedAndLeaveTheTransportFree) {
  install(route());
  engine->failNext("push", std::make_exception_ptr(TransportFailure::intendedCommitChanged("abc123", "def456")));
  auto push = finished(transport->push(route(), "abc123"));
  EXPECT_EQ(push->errorAs<TransportFailure>(), TransportFailure::intendedCommitChanged("abc123", "def456"));
  // This failure hits the install that pull makes first. The pull must then stop before its own
  // engine call, and the transport must be free for the next one.
  engine->failNext("install", std::make_exception_ptr(TransportFailure::invalidRoute()));
  EXPECT_EQ(failureKind(finished(transport->pull(route()))), TransportFailure::Kind::invalidRoute);
  EXPECT_EQ(engine->count("pull"), 0);
  EXPECT_FALSE(finished(transport->pull(route()))->error);
}

// The cancel arrives while the pull is still in its install step. The transport looks at the token
// again after that step, so the pull ends as cancelled without its engine call.
TEST_F(SessionTransportTest, ACancelledOperationNeverReachesTheEngine) {
  install(route());
  engine->holdNext("install");
  platform::CancellationSource cancel;
  auto pull = start(transport->pull(route(), cancel.token()));
  ASSERT_TRUE(platform::testing::runUntil([&] { return engine->isHolding(); }));
  cancel.cancel();
  engine->release();
  ASSERT_TRUE(finishes(pull));
  EXPECT_TRUE(pull->errorAs<platform::CancelledError>());
  EXPECT_EQ(engine->count("pull"), 0);
  EXPECT_EQ(engine->count("install"), 2);  // the engine may hold the fresh credentials
}

}  // namespace
}  // namespace pallimer
