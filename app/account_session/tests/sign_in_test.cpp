// Sign-in end to end over the fake account service, row by row: how it ends, what it publishes,
// how many enrollment requests it sends (never more than three) and what the keychain holds after.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QMetaObject>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using Failure = AccountSessionFailure;
using ProviderKind = AppleCredentialProviderError::Kind;
using Status = AccountSessionStatus;
using Kinds = std::multiset<std::string>;
using testing::AccountSessionBench;
using testing::finishes;
using testing::kSignedInItems;
using testing::noRetry;
using testing::Running;
using testing::ScriptedEnrollment;
using testing::SnapshotLog;
using testing::start;

// The keychain after a sign-in whose enrollment request went out but whose session was not kept:
// one private key, the pending identity and the marker that its outcome is uncertain. Three tests
// below end in this state: a cancel after sending, a second foreign binding and an invalid
// session.
const Kinds kUnsentPending{"identity:", "pending-identity-uncertain-v1", "pending-identity-v1"};

class SignInTest : public ::testing::Test {
 protected:
  SignInTest() { platform::testing::coreApplication(); }

  // Runs a sign-in to its end and then drains the bench, so the checks that follow see settled
  // keychain items and publications. It uses EXPECT_TRUE because gtest's ASSERT macros return
  // without a value and do not compile in a function that returns one.
  std::shared_ptr<Running<void>> signIn(AccountSession::BeforeRetry beforeRetry = noRetry,
                                        platform::CancellationToken token = {}) {
    auto running = start(bench.session->signIn(std::move(beforeRetry), std::move(token)));
    EXPECT_TRUE(finishes(running));
    bench.drain();
    return running;
  }
  // Makes the pending identity now and binds it to another user on the service.
  void bindPendingToAnotherUser() {
    auto pending = start(bench.store->pendingIdentity());
    ASSERT_TRUE(finishes(pending));
    // From here on the service refuses an enrollment of this device for the signed-in user, which
    // the session reports as deviceBoundToOtherUser or answers by rotating to a new identity.
    bench.fake.bindDevice(pending->value->deviceID().toStdString(), "someone-else");
  }
  // Builds the question asked before a further enrollment: it counts the call, runs the optional
  // extra step and agrees. The captures live in the closure and not in the coroutine frame, so the
  // body uses them without waiting for anything first.
  AccountSession::BeforeRetry counting(std::function<void()> also = {}) {
    return [this, also]() -> QCoro::Task<> {
      ++retries;
      if (also) also();
      co_return;
    };
  }
  // Counts from the building of the bench, so the one enrollment made by bench.signedIn() is
  // included. A test that starts signed in and enrolls once more therefore expects 2.
  int enrollments() const { return bench.requestsTo("/enroll"); }

  AccountSessionBench bench;
  int retries = 0;
};

TEST_F(SignInTest, SignsInWithOneEnrollmentAndPublishesTheNewSession) {
  // The log is made before the sign-in starts, which is why the first status it lists is the one
  // the session already had.
  SnapshotLog log(*bench.session);
  auto running = signIn();
  EXPECT_FALSE(running->error);
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedIn}));
  const AccountSessionSnapshot expected{Status::signedIn, bench.account(), bench.now() + std::chrono::seconds(3600),
                                        std::nullopt};
  EXPECT_EQ(bench.session->snapshot(), expected);
  EXPECT_EQ(enrollments(), 1);
  EXPECT_EQ(bench.itemKinds(), kSignedInItems);
}

TEST_F(SignInTest, ASecondSignInWhileOneRunsIsRefusedAndTheFirstGoesOn) {
  SnapshotLog log(*bench.session);
  auto first = start(bench.session->signIn(noRetry));
  auto second = start(bench.session->signIn(noRetry));
  ASSERT_TRUE(finishes(second));
  EXPECT_EQ(second->errorAs<Failure>(), Failure::Kind::operationInProgress);
  ASSERT_TRUE(finishes(first));
  EXPECT_FALSE(first->error);
  // The log's collector receives the last publication on a later turn.
  platform::testing::runUntil([&] { return log.statuses().size() == 3; });
  // One signingIn entry, although signIn was called twice: the refused call publishes nothing and
  // leaves the state to the first.
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedIn}));
}

TEST_F(SignInTest, CancelledInTheBrowserNothingIsTaken) {
  SnapshotLog log(*bench.session);
  platform::CancellationSource cancel;
  // The presentation is held open, so the sign-in can end only through the cancel that onPresent
  // triggers. The error is then the provider's own cancelled kind, not the CancelledError that a
  // cancel after the browser step gives.
  bench.presenter.holdNextPresentation();
  bench.presenter.onPresent = [&] { cancel.cancel(); };
  auto running = signIn(noRetry, cancel.token());
  const auto failure = running->errorAs<AppleCredentialProviderError>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), ProviderKind::cancelled);
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedOut}));
  EXPECT_EQ(enrollments(), 0);
  EXPECT_EQ(bench.itemKinds(), Kinds{});
}

TEST_F(SignInTest, CancelledBeforeTheEnrollmentRequestThePendingIdentityIsDiscarded) {
  SnapshotLog log(*bench.session);
  platform::CancellationSource cancel;
  bench.backing->onCall([&](const testing::BackingCall& call) {
    // The save of the pending identity lies after the browser login and before the enrollment
    // request, so cancelling here hits exactly the gap in which an identity exists that the
    // service has not seen. Such an identity may be discarded.
    if (std::string_view(call.operation) == "save" && call.item.startsWith("pending-identity-v1.")) cancel.cancel();
  });
  auto running = signIn(noRetry, cancel.token());
  EXPECT_TRUE(running->errorAs<platform::CancelledError>());
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedOut}));
  EXPECT_EQ(enrollments(), 0);
  EXPECT_EQ(bench.itemKinds(), Kinds{});
}

TEST_F(SignInTest, CancelledAfterTheEnrollmentRequestTheIdentityThatWasSentStays) {
  SnapshotLog log(*bench.session);
  platform::CancellationSource cancel;
  // The stalled answer keeps the enrollment open for up to ten seconds. Waiting until the fake has
  // counted the request proves that the cancel comes after sending; without that wait the test
  // could slip into the case above, where the identity is discarded.
  bench.fake.answerNext("/enroll", platform::testing::LoopbackResponse::stalled(std::chrono::seconds(10)));
  auto running = start(bench.session->signIn(noRetry, cancel.token()));
  ASSERT_TRUE(platform::testing::runUntil([&] { return enrollments() == 1; }));
  cancel.cancel();
  ASSERT_TRUE(finishes(running));
  bench.drain();
  EXPECT_TRUE(running->errorAs<platform::CancelledError>());
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedOut}));
  EXPECT_EQ(bench.itemKinds(), kUnsentPending);
}

TEST_F(SignInTest, AGoodReuseProbeEnrollsTheRetainedIdentityAgain) {
  bench.signedIn();
  const Kinds before = bench.itemKinds();
  SnapshotLog log(*bench.session);
  auto running = signIn();
  EXPECT_FALSE(running->error);
  EXPECT_EQ(bench.requestsTo("/session/renew"), 1);  // the probe, whose session is not kept
  // One enrollment from the setup and one from this sign-in.
  EXPECT_EQ(enrollments(), 2);
  const auto proofs = bench.fake.acceptedProofs();
  ASSERT_FALSE(proofs.empty());
  // The type of the last accepted proof shows that the second enrollment reused the retained
  // identity instead of enrolling a new one.
  EXPECT_EQ(proofs.back().proof.type, "device-enrollment-reuse+jwt");
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedIn, Status::signingIn, Status::signedIn}));
  EXPECT_EQ(bench.itemKinds(), before);
  EXPECT_EQ(retries, 0);
}

TEST_F(SignInTest, ABadReuseProbeRetiresTheIdentityAndGoesOnWithThePendingOne) {
  bench.signedIn();
  const auto devices = bench.fake.boundDevices();
  ASSERT_EQ(devices.size(), 1u);
  // Revoking the device makes the probe fail before any enrollment request of this sign-in. The
  // switch to the pending identity therefore needs no retry question, and the count is 2: the
  // setup's enrollment and one for the pending identity.
  bench.fake.revokeDevice(devices.front());
  auto running = signIn(counting());
  EXPECT_FALSE(running->error);
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(enrollments(), 2);
  EXPECT_EQ(bench.session->snapshot().status, Status::signedIn);
  // The retired identity was unbound (the service no longer knew it) and removed.
  Kinds expected = kSignedInItems;
  // The item of the unbind queue stays after its entry is done. Kinds is a multiset, so a private
  // key left over from the retired identity would show up as a second "identity:" and fail the
  // comparison.
  expected.insert("pending-device-unbind-v1");
  EXPECT_EQ(bench.itemKinds(), expected);
  EXPECT_EQ(bench.fake.boundDevices().size(), 1u);
}

TEST_F(SignInTest, ARefusedReuseAsksOnceAndEnrollsThePendingIdentity) {
  bench.signedIn();
  // Here the probe succeeds and the enrollment itself is refused, so the change of identity costs
  // a retry question. The 3 enrollments are the setup's, the refused reuse and the pending
  // identity's.
  bench.fake.refuseNext("/enroll", 409, R"({"detail":{"code":"device_reuse_rejected"}})");
  auto running = signIn(counting());
  EXPECT_FALSE(running->error);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(enrollments(), 3);
  EXPECT_EQ(bench.presenter.presentations, 3);  // a new credential for the second pass
  Kinds expected = kSignedInItems;
  expected.insert("pending-device-unbind-v1");
  EXPECT_EQ(bench.itemKinds(), expected);  // the refused identity was unbound afterwards
  EXPECT_EQ(bench.fake.boundDevices().size(), 1u);
}

TEST_F(SignInTest, ARefusedReuseThenAnotherUsersDeviceTakesThreeEnrollmentsAtMost) {
  bench.signedIn();
  bindPendingToAnotherUser();  // the pending identity that the refused reuse falls back on
  bench.fake.refuseNext("/enroll", 409, R"({"detail":{"code":"device_reuse_rejected"}})");
  // Leaves the setup's enrollment out of the count. The three that remain are the refused reuse,
  // the pending identity bound to someone else and the fresh identity that succeeds, with one
  // retry question between each two, hence 2 retries.
  const int before = enrollments();
  auto running = signIn(counting());
  EXPECT_FALSE(running->error);
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(enrollments() - before, 3);
  EXPECT_EQ(bench.session->snapshot().status, Status::signedIn);
}

TEST_F(SignInTest, BoundToAnotherUserRotatesOnceThenSucceeds) {
  bindPendingToAnotherUser();
  auto running = signIn(counting());
  EXPECT_FALSE(running->error);
  EXPECT_EQ(retries, 1);
  // The first request carries the identity bound to someone else, the second its replacement. The
  // final items equal those of a plain sign-in, so nothing of the replaced identity remains.
  EXPECT_EQ(enrollments(), 2);
  EXPECT_EQ(bench.itemKinds(), kSignedInItems);
}

TEST_F(SignInTest, BoundToAnotherUserTwiceFails) {
  bindPendingToAnotherUser();
  SnapshotLog log(*bench.session);
  // The extra step runs while the retry question is asked, when the replacement is already the
  // pending identity. It binds that one to the other user as well, so the second enrollment is
  // refused too and the sign-in gives up instead of rotating again.
  auto running = signIn(counting([this] { bindPendingToAnotherUser(); }));
  EXPECT_EQ(running->errorAs<Failure>(), Failure::Kind::deviceBoundToOtherUser);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(enrollments(), 2);
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedOut}));
  EXPECT_EQ(bench.itemKinds(), kUnsentPending);  // sent: kept, never discarded
}

// The first identity was sent and refused, and its replacement waits for the answer to the
// question. Declining ends the sign-in after 1 enrollment and leaves an empty keychain, because
// the replacement was not sent.
TEST_F(SignInTest, DecliningTheRetryDiscardsTheIdentityThatWasNeverSent) {
  bindPendingToAnotherUser();
  SnapshotLog log(*bench.session);
  auto running = signIn([]() -> QCoro::Task<> {
    throw AppleCredentialProviderError(ProviderKind::cancelled);
    // Not reached, but it makes the lambda a coroutine, so the exception travels through the
    // returned task. Without it the throw would leave the call itself.
    co_return;
  });
  const auto failure = running->errorAs<AppleCredentialProviderError>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), ProviderKind::cancelled);
  EXPECT_EQ(enrollments(), 1);
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedOut}));
  EXPECT_EQ(bench.itemKinds(), Kinds{});
}

TEST_F(SignInTest, AnInvalidSessionStoresNothing) {
  auto scripted = std::make_shared<ScriptedEnrollment>();
  // A lifetime of 3601 seconds is one more than the 3600 that the first test accepts. The lambda
  // captures the shared pointer by reference; a copy stored inside the object it points to would
  // keep that object alive forever.
  scripted->enrollAnswer = [&](const DeviceIdentity& identity) { return scripted->session(identity.deviceID(), 3601); };
  auto services = bench.services();
  services.enrollment = scripted;
  // The session is made anew so that it uses the scripted enrollment, and the log comes after it
  // because it follows one particular session.
  bench.session = AccountSession::make(services);
  SnapshotLog log(*bench.session);
  auto running = signIn();
  EXPECT_EQ(running->errorAs<Failure>(), Failure::Kind::invalidSession);
  EXPECT_EQ(scripted->enrollments, 1);
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedOut}));
  EXPECT_EQ(bench.itemKinds(), kUnsentPending);
}

TEST_F(SignInTest, CancelSignInWhileTheActiveAccountIsSetClearsTheStoredSession) {
  SnapshotLog log(*bench.session);
  std::shared_ptr<Running<void>> cancelling;
  bench.backing->onCall([&](const testing::BackingCall& call) {
    if (std::string_view(call.operation) != "save" || !call.item.startsWith("active-account-v1.")) return;
    // The hook runs inside a keychain call, so the cancel is handed to the application object's
    // thread, where the session is used. It lands while the active account is being saved, after
    // the enrollment has succeeded.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { cancelling = start(bench.session->cancelSignIn()); });
  });
  auto running = signIn();
  // The pointer is still null if the hook did not run, so it is tested before it is used.
  ASSERT_TRUE(cancelling && finishes(cancelling));
  EXPECT_EQ(running->errorAs<Failure>(), Failure::Kind::staleOperation);
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedOut}));
  EXPECT_EQ(enrollments(), 1);
  // The enrolled identity and its two bindings stay. The active account and the stored session are
  // gone.
  EXPECT_EQ(bench.itemKinds(), (Kinds{"apple-identity-binding-v1", "identity-binding-v1", "identity:"}));
}

TEST_F(SignInTest, CancelSignInKeepsAnActiveSession) {
  bench.signedIn();
  const AccountSessionSnapshot before = bench.session->snapshot();
  SnapshotLog log(*bench.session);
  bench.presenter.holdNextPresentation();
  auto running = start(bench.session->signIn(noRetry));
  // The setup's login was presentation 1, so 2 means that the new browser login is open when the
  // cancel comes.
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.presenter.presentations == 2; }));
  auto cancelling = start(bench.session->cancelSignIn());
  ASSERT_TRUE(finishes(cancelling));
  ASSERT_TRUE(finishes(running));
  const auto failure = running->errorAs<AppleCredentialProviderError>();  // the browser login's own end
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), ProviderKind::cancelled);
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedIn, Status::signingIn, Status::signedIn}));
  // Compares the whole snapshot, so the account and the expiry must be the earlier ones too, not
  // just the status.
  EXPECT_EQ(bench.session->snapshot(), before);
  EXPECT_GE(bench.presenter.cancellations, 1);
}

}  // namespace
}  // namespace pallimer
