// Fresh sessions: ensureFresh(), one renewal flight per generation, the checks of a renewal answer
// and the renewal timer with its one retry.
#include <gtest/gtest.h>

#include "app/account_client/enrollment_error.h"
#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/account_state/credential_item_names.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Failure = AccountSessionFailure;
using Status = AccountSessionStatus;
using testing::AccountSessionBench;
using testing::finishes;
using testing::noRetry;
using testing::ScriptedEnrollment;
using testing::SnapshotLog;
using testing::start;

// Drives renewals by moving the bench's clock towards the expiry of a session and then either
// calling ensureFresh() or letting the timer fire. A test first picks its services, which replaces
// the session object, and only then signs in. Tests over the bench's own enrollment count requests
// at the fake service; those over the scripted one count renewals, hold them in flight or choose
// their answers. With the usual lifetime of 3600 s, renewal is due from 3570 s on.
class RenewalTest : public ::testing::Test {
 protected:
  RenewalTest() { platform::testing::coreApplication(); }

  // The session over the scripted enrollment service instead of the fake's.
  void useScriptedEnrollment(bool automaticRenewal = true) {
    auto services = bench.services();
    services.enrollment = scripted;
    services.automaticRenewal = automaticRenewal;
    bench.session = AccountSession::make(services);
  }
  // With the timer off, moving the clock into the last 30 s starts nothing by itself, so a renewal
  // that is counted comes from ensureFresh().
  void withoutTimer() {
    auto services = bench.services();
    services.automaticRenewal = false;
    bench.session = AccountSession::make(services);
  }
  void signIn() {
    auto running = start(bench.session->signIn(noRetry));
    ASSERT_TRUE(finishes(running));
    // Rethrowing ends the whole test, whereas a failed ASSERT in a helper only returns from the
    // helper.
    if (running->error) std::rethrow_exception(running->error);
    bench.drain();
  }
  AccountSession& session() { return *bench.session; }
  // Needs a snapshot with an expiry, so use it only while the session is signed in.
  double secondsLeft() { return (*session().snapshot().expiresAt - bench.now()).count(); }
  bool storedActiveAccount() {
    return bench.itemKinds().count("active-account-v1") == 1;
  }

  AccountSessionBench bench;
  std::shared_ptr<ScriptedEnrollment> scripted = std::make_shared<ScriptedEnrollment>();
};

TEST_F(RenewalTest, MoreThanThirtySecondsLeftAnswersFromMemoryAndThirtyRenews) {
  withoutTimer();
  signIn();
  // Reads the value without pumping the loop. This works because a session with enough time left
  // is answered before start() returns.
  const APISession signedInSession = *start(session().ensureFresh())->value;
  // 3600 s less 3569.999 s leaves 30.001 s, just above the margin. The extra millisecond further
  // down reaches exactly 30 s, which already counts as due.
  bench.clock.advance(3569999ms);  // 30.001 s left
  const int calls = bench.backing->calls();
  const int requests = int(bench.fake.requests().size());
  auto early = start(session().ensureFresh());
  ASSERT_TRUE(early->done);  // without a single wait
  EXPECT_EQ(early->value, signedInSession);
  // An answer from memory touches neither the keychain nor the service.
  EXPECT_EQ(bench.backing->calls(), calls);
  EXPECT_EQ(int(bench.fake.requests().size()), requests);

  bench.clock.advance(1ms);  // 30.000 s left
  auto due = start(session().ensureFresh());
  ASSERT_TRUE(finishes(due));
  ASSERT_TRUE(due->value);
  EXPECT_NE(due->value->accessToken, signedInSession.accessToken);
  EXPECT_EQ(bench.requestsTo("/session/renew"), 1);
  // The new lifetime counts from the moment of the renewal, not from the old expiry.
  EXPECT_DOUBLE_EQ(secondsLeft(), 3600);
  EXPECT_EQ(bench.clock.pendingTimers(), 0u);  // no timer when automatic renewal is off
}

TEST_F(RenewalTest, WithoutASessionEnsureFreshFailsSignedOut) {
  auto running = start(session().ensureFresh());
  ASSERT_TRUE(finishes(running));
  EXPECT_EQ(running->errorAs<Failure>(), Failure::Kind::signedOut);
}

TEST_F(RenewalTest, TenConcurrentCallersShareOneRenewal) {
  withoutTimer();
  signIn();
  bench.clock.advance(3590s);
  std::vector<std::shared_ptr<testing::Running<APISession>>> callers;
  // The loop is not pumped between these calls, so all ten are waiting before the first renewal
  // can be answered.
  for (int i = 0; i < 10; ++i) callers.push_back(start(session().ensureFresh()));
  for (const auto& caller : callers) ASSERT_TRUE(finishes(caller));
  EXPECT_EQ(bench.requestsTo("/session/renew"), 1);
  for (const auto& caller : callers) {
    ASSERT_TRUE(caller->value);
    EXPECT_EQ(caller->value->accessToken, callers.front()->value->accessToken);
  }
  EXPECT_EQ(bench.fake.userOfAccessToken(callers.front()->value->accessToken.reveal().toStdString()),
            bench.fake.appleAccountUser());
}

TEST_F(RenewalTest, ACancelledCallerFailsWhileTheFlightStillPublishes) {
  useScriptedEnrollment(false);
  signIn();
  bench.clock.advance(3590s);
  scripted->holdRenewals = true;
  platform::CancellationSource cancel;
  auto cancelled = start(session().ensureFresh(cancel.token()));
  // The cancellation must land while the renewal is in flight. Cancelled earlier, the caller might
  // fail without a flight having begun.
  ASSERT_TRUE(platform::testing::runUntil([&] { return scripted->heldRenewals() == 1; }));
  cancel.cancel();
  ASSERT_TRUE(finishes(cancelled));
  EXPECT_TRUE(cancelled->errorAs<platform::CancelledError>());
  // Still 10 s, since the held flight has published nothing yet.
  EXPECT_DOUBLE_EQ(secondsLeft(), 10);

  auto joining = start(session().ensureFresh());  // the flight still runs: joined, not repeated
  scripted->releaseRenewals();
  ASSERT_TRUE(finishes(joining));
  EXPECT_FALSE(joining->error);
  EXPECT_EQ(scripted->renewals, 1);
  EXPECT_EQ(session().snapshot().status, Status::signedIn);
  EXPECT_DOUBLE_EQ(secondsLeft(), 3600);
}

TEST_F(RenewalTest, AFlightOfAnOlderGenerationIsNotJoined) {
  useScriptedEnrollment(false);
  // A session of 20 s is due for renewal at once, so this test never moves the clock.
  scripted->enrollAnswer = [this](const DeviceIdentity& identity) { return scripted->session(identity.deviceID(), 20); };
  signIn();
  scripted->holdRenewals = true;
  auto older = start(session().ensureFresh());
  ASSERT_TRUE(platform::testing::runUntil([&] { return scripted->heldRenewals() == 1; }));

  // A new generation, with the same session installed: a sign-in begun and cancelled.
  bench.presenter.holdNextPresentation();
  auto abandoned = start(session().signIn(noRetry));
  // The fixture's sign-in made the first presentation. The second belongs to the abandoned one and
  // is held open, so cancelSignIn() finds it still running.
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.presenter.presentations == 2; }));
  ASSERT_TRUE(finishes(start(session().cancelSignIn())));
  ASSERT_TRUE(finishes(abandoned));
  ASSERT_EQ(session().snapshot().status, Status::signedIn);

  auto newer = start(session().ensureFresh());
  // Two renewals held at the same time show that the newer caller began its own flight. Had it
  // joined the older one, the count would stay at 1 and this wait would fail.
  ASSERT_TRUE(platform::testing::runUntil([&] { return scripted->heldRenewals() == 2; }));
  scripted->releaseRenewals();
  ASSERT_TRUE(finishes(older));
  ASSERT_TRUE(finishes(newer));
  // The older renewal was answered properly, but its generation has passed, so its result is
  // dropped and only the newer flight publishes.
  EXPECT_EQ(older->errorAs<Failure>(), Failure::Kind::staleOperation);
  EXPECT_FALSE(newer->error);
  EXPECT_EQ(scripted->renewals, 2);
  EXPECT_EQ(session().snapshot().status, Status::signedIn);
  EXPECT_DOUBLE_EQ(secondsLeft(), 3600);
  EXPECT_EQ(newer->value, *start(session().ensureFresh())->value);
}

// One renewal answer: its lifetime in seconds, its user, whether it names another device or
// carries no token, and whether the session accepts it. Each refused row departs from the accepted
// one in a single value.
struct AnswerCase {
  const char* name;
  std::int64_t expiresIn;
  QString user;
  bool otherDevice;
  bool emptyToken;
  bool accepted;
};

TEST_F(RenewalTest, ARenewalAnswerThatFailsItsChecksEndsTheSession) {
  // The lifetimes mark both ends of the accepted range: 3600 passes, while 0 and 3601 are refused.
  const AnswerCase cases[] = {
      {"an hour", 3600, "user-apple-web", false, false, true},
      {"no time", 0, "user-apple-web", false, false, false},
      {"over an hour", 3601, "user-apple-web", false, false, false},
      {"another user", 3600, "someone-else", false, false, false},
      {"another device", 3600, "user-apple-web", true, false, false},
      {"an empty token", 3600, "user-apple-web", false, true, false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh session that signs in anew, because a refused row leaves its session
    // signed out. The clock keeps running on, and each sign-in counts its hour from the current
    // time.
    useScriptedEnrollment(false);
    signIn();
    bench.clock.advance(3590s);
    scripted->renewAnswer = [&](const DeviceIdentity& identity) {
      APISession session = scripted->session(c.otherDevice ? "another-device" : identity.deviceID(), c.expiresIn, c.user);
      if (c.emptyToken) session.accessToken = {};
      return session;
    };
    auto renewal = start(session().ensureFresh());
    ASSERT_TRUE(finishes(renewal));
    bench.drain();
    if (c.accepted) {
      EXPECT_FALSE(renewal->error);
      EXPECT_EQ(session().snapshot().status, Status::signedIn);
      EXPECT_DOUBLE_EQ(secondsLeft(), 3600);
    } else {
      EXPECT_EQ(renewal->errorAs<Failure>(), Failure::Kind::invalidSession);
      EXPECT_EQ(session().snapshot(), AccountSessionSnapshot::signedOut());
      EXPECT_FALSE(storedActiveAccount());
      // The stored session and the active account go, so what was refused here cannot be picked up
      // again from the keychain.
      EXPECT_EQ(bench.itemKinds().count("session-v1"), 0u);
      EXPECT_EQ(bench.itemKinds().count("identity-binding-v1"), 1u);  // the binding stays
    }
    scripted->renewAnswer = nullptr;
  }
}

TEST_F(RenewalTest, TheRealClientRefusesAnotherDeviceFirstAndTheSessionStays) {
  withoutTimer();
  signIn();
  bench.clock.advance(3590s);
  bench.fake.setAnswersWithWrongDeviceID(true);
  auto renewal = start(session().ensureFresh());
  ASSERT_TRUE(finishes(renewal));
  // The client throws before the session sees the answer. The scripted service in the table above
  // skips that check, so there the session's own check ends the session with invalidSession; here
  // the old session keeps its last 10 s.
  const auto refusal = renewal->errorAs<EnrollmentError>();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind(), EnrollmentError::Kind::invalidResponse);
  EXPECT_EQ(session().snapshot().status, Status::signedIn);
  EXPECT_DOUBLE_EQ(secondsLeft(), 10);
  EXPECT_TRUE(storedActiveAccount());
}

TEST_F(RenewalTest, TheTimerRetriesATransientFailureOnceTwentySecondsLater) {
  useScriptedEnrollment();
  // With 130 s of lifetime and a margin of 30 s, the timer is due after 100 s. The steps below
  // stop 1 ms short of that and then reach it.
  scripted->enrollAnswer = [this](const DeviceIdentity& identity) { return scripted->session(identity.deviceID(), 130); };
  signIn();
  ASSERT_EQ(bench.clock.pendingTimers(), 1u);
  // A 502 counts as transient, so it earns the retry and leaves the session alone.
  scripted->renewAnswer = [](const DeviceIdentity&) -> APISession { throw EnrollmentError::http(502, "bad gateway"); };
  bench.advance(99999ms);
  EXPECT_EQ(scripted->renewals, 0);
  bench.advance(1ms);  // 30 s left: the timer fires and fails
  EXPECT_EQ(scripted->renewals, 1);
  // This is the retry timer. It is due at 120 s, when 10 s of the session remain.
  EXPECT_EQ(bench.clock.pendingTimers(), 1u);
  bench.advance(19999ms);
  EXPECT_EQ(scripted->renewals, 1);
  bench.advance(1ms);  // the retry, 20 s later, fails as well: no timer is left
  EXPECT_EQ(scripted->renewals, 2);
  EXPECT_EQ(bench.clock.pendingTimers(), 0u);
  // Running out of retries does not sign out. The session stays published, and a later
  // ensureFresh() can still renew it.
  EXPECT_EQ(session().snapshot().status, Status::signedIn);

  // A published renewal arms the regular timer again.
  scripted->renewAnswer = nullptr;
  auto renewed = start(session().ensureFresh());
  ASSERT_TRUE(finishes(renewed));
  EXPECT_FALSE(renewed->error);
  EXPECT_EQ(bench.clock.pendingTimers(), 1u);
}

TEST_F(RenewalTest, ATimerRenewalThatIsRefusedEndsTheSessionWithoutRetry) {
  useScriptedEnrollment();
  signIn();
  // Unlike a 502, this answer means that the service no longer accepts the device, so repeating
  // the request is pointless and the session ends at the first attempt.
  scripted->renewAnswer = [](const DeviceIdentity&) -> APISession {
    throw EnrollmentError::server(EnrollmentServerError(EnrollmentServerError::Kind::deviceUnknown));
  };
  bench.advance(3570s);
  bench.drain();
  EXPECT_EQ(scripted->renewals, 1);
  EXPECT_EQ(session().snapshot(), AccountSessionSnapshot::signedOut());
  EXPECT_EQ(bench.clock.pendingTimers(), 0u);
  EXPECT_FALSE(storedActiveAccount());
}

TEST_F(RenewalTest, ATimerRenewalArmsTheNextTimerAndNothingElse) {
  useScriptedEnrollment();
  SnapshotLog log(session());
  signIn();
  bench.advance(3570s);
  bench.drain();
  EXPECT_EQ(scripted->renewals, 1);
  EXPECT_EQ(bench.clock.pendingTimers(), 1u);
  EXPECT_DOUBLE_EQ(secondsLeft(), 3600);
  // The renewal at 3570 s runs to 7170 s, so the next timer is due at 7140 s. This step stops at
  // 7139 s, and the following second reaches it.
  bench.advance(3569s);  // no retry loop in between
  EXPECT_EQ(scripted->renewals, 1);
  bench.advance(1s);
  bench.drain();
  EXPECT_EQ(scripted->renewals, 2);
  // Each of the two renewals adds exactly one signedIn entry to the three of the sign-in.
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedIn, Status::signedIn,
                                         Status::signedIn}));
}

TEST_F(RenewalTest, ARenewalRefusedBecauseTheAccountIsDeletingEndsTheSessionAndTellsTheSyncSide) {
  withoutTimer();
  signIn();
  std::vector<std::pair<AccountKey, bool>> ended;
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
  // exception therefore travels in the returned task and surfaces when that is awaited, not from
  // the call itself.
  session().setSessionEnded([&](AccountKey account, bool deleted) -> QCoro::Task<> {
    ended.emplace_back(account, deleted);
    throw std::runtime_error("the sync side failed");  // ignored: the clearing goes on
    co_return;
  });
  bench.fake.markAccountDeleted(bench.fake.appleAccountUser());
  bench.clock.advance(3590s);
  auto renewal = start(session().ensureFresh());
  ASSERT_TRUE(finishes(renewal));
  bench.drain();
  const auto refusal = renewal->errorAs<EnrollmentError>();
  ASSERT_TRUE(refusal && refusal->serverError());
  EXPECT_EQ(refusal->serverError()->kind(), EnrollmentServerError::Kind::accountDeleting);
  EXPECT_EQ(session().snapshot(), AccountSessionSnapshot::signedOut());
  // Called once, and with false: a renewal refused for a deleting account is reported as an ended
  // session, not as a deleted account.
  EXPECT_EQ(ended, (std::vector<std::pair<AccountKey, bool>>{{bench.account(), false}}));
  EXPECT_FALSE(storedActiveAccount());
  EXPECT_EQ(bench.itemKinds().count("session-v1"), 0u);

  auto afterwards = start(session().ensureFresh());
  ASSERT_TRUE(finishes(afterwards));
  EXPECT_EQ(afterwards->errorAs<Failure>(), Failure::Kind::signedOut);
}

TEST_F(RenewalTest, WithoutABoundIdentityEnsureFreshEndsTheSession) {
  withoutTimer();
  signIn();
  const CredentialItemNames names(bench.store->appNamespace());
  // Removes the binding through a second store over the same keychain and namespace, without the
  // session being told.
  KeychainStore(bench.keychain, bench.store->appNamespace()).remove(names.identityBinding(bench.account()));
  // Without this step ensureFresh() would answer from memory and never look for the binding.
  bench.clock.advance(3590s);
  auto renewal = start(session().ensureFresh());
  ASSERT_TRUE(finishes(renewal));
  EXPECT_EQ(renewal->errorAs<Failure>(), Failure::Kind::invalidSession);
  EXPECT_EQ(session().snapshot(), AccountSessionSnapshot::signedOut());
  // The missing binding is found before the service is asked, so no renewal request goes out.
  EXPECT_EQ(bench.requestsTo("/session/renew"), 0);
}

}  // namespace
}  // namespace pallimer
