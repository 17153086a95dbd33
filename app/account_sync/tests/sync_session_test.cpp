// AccountSession::withSyncSession over a signed-in session whose renewals a test scripts: who may
// call, results dropped after the session changed, one renewal after an unauthorized run, and the
// session ended when the service keeps refusing.
#include <coroutine>
#include <functional>

#include <gtest/gtest.h>

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_session/sync_session.h"
#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/account_state/credential_item_names.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "app/account_sync/sync_unauthorized.h"
#include "platform/async/next_turn.h"
#include "platform/http/http_error.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using SessionFailure = AccountSessionFailure;
using ProvisioningFailure = HTTPAccountSyncProvisioningFailure;
using TransportFailure = AccountSyncTransportFailure;
using testing::AccountSessionBench;
using testing::errorOf;
using testing::finishes;
using testing::noRetry;
using testing::ScriptedEnrollment;
using testing::start;

// Fields other than the status and the message keep their defaults, so cases built from this
// helper differ by HTTP status and by the transport failure that wraps the error.
VaskmereSyncError nativeRefusalWithStatus(std::int64_t status) {
  VaskmereSyncError native;
  native.httpStatus = status;
  native.message = "refused";
  return native;
}

// An operation that records the token of every run and answers with the next scripted outcome: an
// error to throw, or the run's number. With hold set, each run waits until the test releases it.
struct ScriptedOperation {
  // One entry per run, added before the run waits or fails. Its size therefore counts the runs
  // that started, and the tests read it that way.
  std::vector<QByteArray> tokens;
  std::vector<std::exception_ptr> failures;  // by run; null or missing succeeds
  bool hold = false;
  // There is a single slot, filled while a held run is suspended. A second held run of the same
  // object would overwrite the first handle, so hold one run at a time.
  std::coroutine_handle<> held;

  // Resumes the suspended run from the event loop instead of inside the caller's stack. The
  // exchange empties the slot as the lambda is created, before the run continues. Call it only
  // while held is set: resuming a null coroutine handle is undefined behaviour.
  void release() {
    platform::EventLoop::current().post([handle = std::exchange(held, nullptr)] { handle.resume(); });
  }

  // The returned function captures this object by pointer and can be invoked repeatedly, once per
  // run. The ScriptedOperation must therefore outlive the call it was passed to.
  AccountSession::SyncOperation<int> operation() {
    return [this](APISession session) { return run(std::move(session)); };
  }

  QCoro::Task<int> run(APISession session) {
    tokens.push_back(session.accessToken.reveal());
    // Taken before the first suspension, so a run keeps its own number even if another one starts
    // while it waits.
    const std::size_t index = tokens.size() - 1;
    if (hold) {
      // A minimal awaiter: await_ready returns false, so the run suspends each time, and
      // await_suspend stores the handle where release finds it. Nothing else resumes the run, so a
      // test that sets hold must also call release.
      struct Hold {
        ScriptedOperation* self;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const { self->held = handle; }
        void await_resume() const noexcept {}
      };
      const Hold wait{this};
      co_await wait;
    } else {
      co_await platform::NextTurn{};
    }
    // With one scripted failure, run 1 has index 0 and throws failures[0]. Run 2 has index 1,
    // which is past the end, and returns 2. A call that ends with the value 2 therefore succeeded
    // on its second run.
    if (index < failures.size() && failures[index]) std::rethrow_exception(failures[index]);
    co_return int(index + 1);
  }
};

// Builds an AccountSession from the bench's services, with the enrollment replaced by a scripted
// one. The tests steer renewals through that shared object and count them there, while the bench
// supplies the account, the keychain and the recorded requests.
class SyncSessionTest : public ::testing::Test {
 protected:
  SyncSessionTest() {
    platform::testing::coreApplication();
    auto services = bench.services();
    services.enrollment = scripted;
    // With automatic renewal off, the renewals counter moves for renewals that a test's own calls
    // bring about, which is what lets the cases assert exact counts.
    services.automaticRenewal = false;
    bench.session = AccountSession::make(services);
  }

  // A fatal assertion in here returns from this helper and not from the test that called it, so
  // after a failed sign-in the test body still runs on and reports further failures.
  void signIn() {
    auto running = start(session().signIn(noRetry));
    ASSERT_TRUE(finishes(running));
    ASSERT_FALSE(running->error);
    bench.drain();
  }
  AccountSession& session() { return *bench.session; }
  std::shared_ptr<testing::Running<int>> call(ScriptedOperation& operation, AccountKey account) {
    // isSyncUnauthorized is the predicate by which withSyncSession decides whether a failed run
    // earns a renewal and a second run. The operation is passed by reference and must live until
    // the call finishes.
    return start(session().withSyncSession<int>(std::move(account), operation.operation(), isSyncUnauthorized));
  }
  std::shared_ptr<testing::Running<int>> call(ScriptedOperation& operation) { return call(operation, bench.account()); }
  // Reads the token through ensureFresh. While the session has time left this does not renew it:
  // the unauthorized cases below call this and still count a single renewal. The value is
  // dereferenced without a fatal check, so call it only while signed in.
  QByteArray currentToken() {
    auto fresh = start(session().ensureFresh());
    EXPECT_TRUE(finishes(fresh));
    return fresh->value->accessToken.reveal();
  }

  AccountSessionBench bench;
  std::shared_ptr<ScriptedEnrollment> scripted = std::make_shared<ScriptedEnrollment>();
};

TEST_F(SyncSessionTest, OnlyTheSignedInAccountMayCall) {
  ScriptedOperation operation;
  // The account is the right one and only the sign-in is missing, so the refusal comes from the
  // session's state and not from a mismatched key.
  auto signedOut = call(operation);
  ASSERT_TRUE(finishes(signedOut));
  EXPECT_EQ(signedOut->errorAs<SessionFailure>(), SessionFailure(SessionFailure::Kind::signedOut));

  signIn();
  // Each row changes one half of the key and keeps the other half correct, which shows that both
  // the environment and the user are compared.
  const struct {
    const char* name;
    AccountKey account;
  } others[] = {
      {"same user in another environment", AccountKey{"other-environment", bench.account().userID}},
      {"another user", AccountKey{AccountSessionBench::kEnvironment, "someone-else"}},
  };
  for (const auto& other : others) {
    auto refused = call(operation, other.account);
    ASSERT_TRUE(finishes(refused));
    EXPECT_EQ(refused->errorAs<SessionFailure>(), SessionFailure(SessionFailure::Kind::signedOut)) << other.name;
  }
  // Refusal has to come before the operation is run: after three refused calls no token has been
  // handed out.
  EXPECT_TRUE(operation.tokens.empty());

  // Cancelled before the call starts and made for the signed-in account, so the cancellation token
  // is the one thing that can stop it. The operation must not run here either.
  platform::CancellationSource cancelled;
  cancelled.cancel();
  auto early =
      start(session().withSyncSession<int>(bench.account(), operation.operation(), isSyncUnauthorized, cancelled.token()));
  ASSERT_TRUE(finishes(early));
  EXPECT_TRUE(early->errorAs<platform::CancelledError>());
  EXPECT_TRUE(operation.tokens.empty());
}

TEST_F(SyncSessionTest, WithTimeLeftACallTouchesNeitherTheServiceNorTheKeychain) {
  signIn();
  // Both counts are taken after sign-in, so whatever sign-in itself did is left out of the
  // comparison.
  const int keychainCalls = bench.backing->calls();
  const std::size_t requests = bench.fake.requests().size();
  ScriptedOperation operation;
  auto running = call(operation);
  ASSERT_TRUE(finishes(running));
  // The value 1 is the number of the first run, so the call succeeded without a second one.
  EXPECT_EQ(running->value, 1);
  EXPECT_EQ(bench.backing->calls(), keychainCalls);
  EXPECT_EQ(bench.fake.requests().size(), requests);
  EXPECT_EQ(scripted->renewals, 0);
}

TEST_F(SyncSessionTest, UnauthorizedRunsOnceMoreWithTheRenewedSession) {
  const struct {
    const char* name;
    std::function<std::exception_ptr()> failure;
    // True expects a renewal and a second run. False expects the original failure to end the call
    // after one run. The status alone does not decide: a 401 inside publicationUnknown is not
    // retried, while the same native error inside sync is.
    bool unauthorized;
  } cases[] = {
      {"provisioning 401", [] { return errorOf(ProvisioningFailure::http(401)); }, true},
      {"account API unauthorized", [] { return errorOf(AccountClientError::unauthorized()); }, true},
      {"transport sync 401", [] { return errorOf(TransportFailure::sync(nativeRefusalWithStatus(401), std::nullopt)); }, true},
      {"transport sync 403", [] { return errorOf(TransportFailure::sync(nativeRefusalWithStatus(403), std::nullopt)); },
       false},
      {"publicationUnknown 401",
       [] { return errorOf(TransportFailure::publicationUnknown(nativeRefusalWithStatus(401), "abcd")); }, false},
      {"provisioning 403", [] { return errorOf(ProvisioningFailure::http(403)); }, false},
      {"staleOperation", [] { return errorOf(SessionFailure(SessionFailure::Kind::staleOperation)); }, false},
      {"cancelled", [] { return errorOf(platform::CancelledError()); }, false},
  };
  signIn();
  // The cases share one signed-in session, so each has to leave it signed in for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A baseline per case, because the counter keeps growing: after the three unauthorized cases
    // it stands at 3, and the 403 that follows must leave it at 3.
    const int renewals = scripted->renewals;
    const QByteArray before = currentToken();
    ScriptedOperation operation;
    operation.failures = {c.failure()};
    auto running = call(operation);
    ASSERT_TRUE(finishes(running));
    if (c.unauthorized) {
      EXPECT_EQ(running->value, 2);
      ASSERT_EQ(operation.tokens.size(), 2u);
      // The first run must get the token held before the call, and the second the one the session
      // holds afterwards. Requiring the two to differ rules out a plain repeat with the old token.
      EXPECT_EQ(operation.tokens[0], before);
      EXPECT_EQ(operation.tokens[1], currentToken());
      EXPECT_NE(operation.tokens[1], before);
      EXPECT_EQ(scripted->renewals, renewals + 1);
    } else {
      EXPECT_TRUE(running->error);
      EXPECT_EQ(operation.tokens.size(), 1u);
      EXPECT_EQ(scripted->renewals, renewals);
    }
    EXPECT_EQ(session().snapshot().status, AccountSessionStatus::signedIn);
  }
}

TEST_F(SyncSessionTest, TwoUnauthorizedRunsEndTheSession) {
  signIn();
  ScriptedOperation operation;
  // Two failures are scripted and no more, so a third run would succeed with the value 3. The 401
  // seen by the caller and the two recorded tokens show that the call stops after the second run.
  operation.failures = {errorOf(ProvisioningFailure::http(401)), errorOf(ProvisioningFailure::http(401))};
  auto running = call(operation);
  ASSERT_TRUE(finishes(running));
  EXPECT_EQ(running->errorAs<ProvisioningFailure>(), ProvisioningFailure::http(401));
  EXPECT_EQ(operation.tokens.size(), 2u);
  EXPECT_EQ(scripted->renewals, 1);
  EXPECT_EQ(session().snapshot().status, AccountSessionStatus::signedOut);

  // A fresh operation with nothing scripted would succeed if it ran, so the signedOut failure
  // shows that the ended session turns away later calls too.
  ScriptedOperation later;
  auto after = call(later);
  ASSERT_TRUE(finishes(after));
  EXPECT_EQ(after->errorAs<SessionFailure>(), SessionFailure(SessionFailure::Kind::signedOut));
}

TEST_F(SyncSessionTest, RenewalOutcomes) {
  // A refusal by the enrollment service ends the session, unlike the connection failure below. In
  // both cases the caller gets the renewal's error and not the 401 that led to it.
  const auto refuseRenewal = [this] {
    scripted->renewAnswer = [](const DeviceIdentity&) -> APISession {
      throw EnrollmentError::server(EnrollmentServerError(EnrollmentServerError::Kind::deviceUnknown));
    };
  };
  const auto failRenewal = [this] {
    scripted->renewAnswer = [](const DeviceIdentity&) -> APISession {
      throw platform::HttpError(platform::HttpError::Kind::connectionFailed);
    };
  };
  // Deletes the identity binding through a second store over the same keychain and namespace, so
  // the item names match those of the session. Without the binding no renewal request is made,
  // hence the expected count of 0.
  const auto removeIdentity = [this] {
    const CredentialItemNames names(bench.store->appNamespace());
    KeychainStore(bench.keychain, bench.store->appNamespace()).remove(names.identityBinding(bench.account()));
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool signedOut;
    std::function<bool(const testing::Running<int>&)> failedWith;
    int renewals;
  } cases[] = {
      {"refused", refuseRenewal, true,
       [](const auto& running) { return bool(running.template errorAs<EnrollmentError>()); }, 1},
      {"network failure", failRenewal, false,
       [](const auto& running) { return bool(running.template errorAs<platform::HttpError>()); }, 1},
      {"no identity", removeIdentity, true,
       [](const auto& running) {
         return running.template errorAs<SessionFailure>() == SessionFailure(SessionFailure::Kind::invalidSession);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signing in again for each case is needed because the refused renewal and the missing
    // identity both leave the session signed out.
    signIn();
    scripted->renewals = 0;
    // Runs after sign-in, so that the altered answer or keychain is met by the renewal and not by
    // the sign-in.
    c.prepare();
    ScriptedOperation operation;
    operation.failures = {errorOf(ProvisioningFailure::http(401))};
    auto running = call(operation);
    ASSERT_TRUE(finishes(running));
    bench.drain();
    EXPECT_TRUE(c.failedWith(*running));
    // When the renewal fails there is no renewed session to run with, so the operation must not be
    // run a second time.
    EXPECT_EQ(operation.tokens.size(), 1u);
    EXPECT_EQ(scripted->renewals, c.renewals);
    EXPECT_EQ(session().snapshot().status == AccountSessionStatus::signedOut, c.signedOut);
    // Clears the scripted answer so that the next case does not inherit this one's failure.
    scripted->renewAnswer = nullptr;
  }
}

TEST_F(SyncSessionTest, CallsMeetingUnauthorizedTogetherShareOneRenewal) {
  signIn();
  // Keeps the first renewal open long enough for both calls to meet their 401 while it is in
  // progress.
  scripted->holdRenewals = true;
  ScriptedOperation first, second;
  first.failures = {errorOf(ProvisioningFailure::http(401))};
  second.failures = {errorOf(ProvisioningFailure::http(401))};
  auto one = call(first);
  auto two = call(second);
  ASSERT_TRUE(platform::testing::runUntil([&] { return scripted->heldRenewals() == 1 && second.tokens.size() == 1; }));
  // The predicate is never true, so this just lets the event loop turn for 50 ms. A second renewal
  // wrongly started by the other call would show up in that time, and the ignored result is the
  // expected timeout.
  platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(scripted->renewals, 1);
  // Cleared before the release, so that the renewal started by the third call below does not wait
  // as well.
  scripted->holdRenewals = false;
  scripted->releaseRenewals();
  ASSERT_TRUE(finishes(one));
  ASSERT_TRUE(finishes(two));
  EXPECT_EQ(one->value, 2);
  EXPECT_EQ(two->value, 2);
  // Both second runs carry the same renewed token, so the call that joined the renewal received
  // its result instead of asking for another.
  EXPECT_EQ(first.tokens[1], second.tokens[1]);
  EXPECT_EQ(scripted->renewals, 1);

  // The flight has ended: the next 401 starts another.
  ScriptedOperation third;
  third.failures = {errorOf(ProvisioningFailure::http(401))};
  auto three = call(third);
  ASSERT_TRUE(finishes(three));
  EXPECT_EQ(three->value, 2);
  EXPECT_EQ(scripted->renewals, 2);
  EXPECT_NE(third.tokens[1], first.tokens[1]);
}

TEST_F(SyncSessionTest, AResultArrivingAfterTheSessionEndedIsDropped) {
  signIn();
  ScriptedOperation held;
  held.hold = true;
  auto slow = call(held);
  // Waits until the operation is suspended inside its run, so that the session ends after its
  // token was handed out and not before the call began.
  ASSERT_TRUE(platform::testing::runUntil([&] { return bool(held.held); }));

  // Another call meets 401 twice: the session ends while the first call's operation runs.
  ScriptedOperation refused;
  refused.failures = {errorOf(ProvisioningFailure::http(401)), errorOf(ProvisioningFailure::http(401))};
  auto ending = call(refused);
  ASSERT_TRUE(finishes(ending));
  EXPECT_EQ(session().snapshot().status, AccountSessionStatus::signedOut);

  // No failure is scripted for this run, so it completes with 1. The caller must still get
  // staleOperation and no value, because the session it ran under is gone.
  held.release();
  ASSERT_TRUE(finishes(slow));
  EXPECT_FALSE(slow->value);
  EXPECT_EQ(slow->errorAs<SessionFailure>(), SessionFailure(SessionFailure::Kind::staleOperation));
  // A dropped result is not a reason to run again.
  EXPECT_EQ(held.tokens.size(), 1u);
}

}  // namespace
}  // namespace pallimer
