// Restore, sign-in with its retry question, sign-out and deletion over the scripted session.
#include <gtest/gtest.h>

#include <thread>

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_session/account_session_failure.h"
#include "app/account_settings/tests/model_fixture.h"
#include "app/browser_login/apple_credential_provider.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"

namespace pallimer::testing {
namespace {

using Status = AccountSessionStatus;
using Notice = AccountSettingsNotice;
using Strings = std::vector<std::string>;

// A timeout stands for any lost connection in the cases below, where it must lead to the
// serviceUnavailable notice.
std::exception_ptr httpFailure() { return std::make_exception_ptr(platform::HttpError(platform::HttpError::Kind::timedOut)); }
std::exception_ptr sessionFailure(AccountSessionFailure::Kind kind) {
  return std::make_exception_ptr(AccountSessionFailure(kind));
}
// Takes a whole server error, for refusals that carry a status such as unavailable(503). The
// overload for a bare kind forwards here, so both are wrapped in the same EnrollmentError.
std::exception_ptr refusal(EnrollmentServerError error) {
  return std::make_exception_ptr(EnrollmentError::server(error));
}
std::exception_ptr refusal(EnrollmentServerError::Kind kind) { return refusal(EnrollmentServerError(kind)); }
std::exception_ptr providerFailure(AppleCredentialProviderError::Kind kind) {
  return std::make_exception_ptr(AppleCredentialProviderError(kind));
}

// A fixed time passed to restore(), so that the activation cases can count exact seconds from it.
const QDateTime kNow(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

using AccountOperationsTest = ModelTest;

struct RestoreCase {
  const char* name;
  Step step;
  InitialCheck check;
  // Empty when the restore must end without a notice, which also holds for some restores that
  // fail.
  std::optional<Notice> notice;
  // The status the model shows afterwards, which can differ from the one the session published.
  Status shown;
};

// A failure does not settle the check by itself. With a stored account still temporarily
// unavailable, the check ends failed, and a cancellation does so without a notice. When the
// refusal leaves the session signed out, nothing is left to check, so it ends resolved and silent.
TEST_F(AccountOperationsTest, FirstRestoreSettlesTheCheckWithOneNoticeAtMost) {
  const auto stored = snapshotOf(Status::temporarilyUnavailable);
  const RestoreCase cases[] = {
      {"no stored account", Step::publishing(AccountSessionSnapshot::signedOut()), InitialCheck::resolved, std::nullopt, Status::signedOut},
      {"signed in", Step::publishing(snapshotOf(Status::signedIn, accountKey(), summary())), InitialCheck::resolved, std::nullopt, Status::signedIn},
      {"network error", Step::publishingThenFailing(stored, httpFailure()), InitialCheck::failed, Notice::serviceUnavailable, Status::temporarilyUnavailable},
      {"service 503", Step::publishingThenFailing(stored, refusal(EnrollmentServerError::unavailable(503))), InitialCheck::failed, Notice::serviceUnavailable, Status::temporarilyUnavailable},
      {"unexpected answer", Step::publishingThenFailing(stored, std::make_exception_ptr(AccountClientError::invalidResponse())), InitialCheck::failed, Notice::profileUnavailable, Status::temporarilyUnavailable},
      {"cancelled", Step::publishingThenFailing(stored, std::make_exception_ptr(platform::CancelledError())), InitialCheck::failed, std::nullopt, Status::temporarilyUnavailable},
      {"refused and signed out", Step::publishingThenFailing(AccountSessionSnapshot::signedOut(), sessionFailure(AccountSessionFailure::Kind::invalidSession)), InitialCheck::resolved, std::nullopt, Status::signedOut},
      // Another operation runs: nothing is read again, the check ends resolved.
      {"operation in progress", Step::publishingThenFailing(snapshotOf(Status::signedIn), sessionFailure(AccountSessionFailure::Kind::operationInProgress)), InitialCheck::resolved, std::nullopt, Status::signedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own session and model, because the outcome of the first restore stays
    // with the model and the call log stays with the session.
    session = std::make_shared<ScriptedAccountSettingsSession>();
    AccountSettingsModel::Setup setup = liveSetup();
    // A model told to await its first restore counts as working from construction, before
    // restore() is called.
    setup.awaitsInitialRestore = true;
    model = std::make_unique<AccountSettingsModel>(setup);
    EXPECT_TRUE(model->isWorking());
    session->script(Op::restore, c.step);
    platform::testing::awaitBlocking(model->restore(kNow));
    EXPECT_EQ(model->initialCheck(), c.check);
    EXPECT_EQ(model->notice(), c.notice);
    EXPECT_EQ(model->sessionSnapshot().status, c.shown);
    // The exact log also rules out a profile or updates call, so the status shown above is what
    // the restore itself took in and did not come from a stream.
    EXPECT_EQ(session->calls, std::vector<Op>{Op::restore}) << "the model asks nothing more";
  }
}

TEST_F(AccountOperationsTest, LaterFailedRestoresKeepTheCheckTheFirstOneLeft) {
  makeLive();
  const auto stored = snapshotOf(Status::temporarilyUnavailable);
  // The four steps are queued and each restore takes one, in this order: fail, fail, succeed,
  // fail.
  session->script(Op::restore, Step::publishingThenFailing(stored, httpFailure()));
  session->script(Op::restore, Step::publishingThenFailing(stored, httpFailure()));
  session->script(Op::restore, Step::publishing(snapshotOf(Status::signedIn, accountKey(), summary())));
  session->script(Op::restore, Step::publishingThenFailing(stored, httpFailure()));

  platform::testing::awaitBlocking(model->restore(kNow));
  EXPECT_EQ(model->initialCheck(), InitialCheck::failed);
  // A second failure leaves the check failed; it does not go back to checking.
  platform::testing::awaitBlocking(model->restore(kNow));
  EXPECT_EQ(model->initialCheck(), InitialCheck::failed);
  EXPECT_EQ(model->notice(), Notice::serviceUnavailable);
  // Each restore clears the notice first, so each failure is reported again.
  EXPECT_EQ(events(), (Strings{"error:account.service_unavailable", "error:account.service_unavailable"}));

  // The success both resolves the check and removes the notice of the failure before it.
  platform::testing::awaitBlocking(model->restore(kNow));
  EXPECT_EQ(model->initialCheck(), InitialCheck::resolved);
  EXPECT_EQ(model->notice(), std::nullopt);
  // Once resolved, the check stays resolved. The last failure shows only as a notice, although the
  // same failure as a first restore left the check failed.
  platform::testing::awaitBlocking(model->restore(kNow));
  EXPECT_EQ(model->initialCheck(), InitialCheck::resolved);
  EXPECT_EQ(model->notice(), Notice::serviceUnavailable);
}

TEST_F(AccountOperationsTest, ASecondRestoreWhileOneRunsReturnsAtOnce) {
  makeLive();
  // The hold stops the first restore before its step, so the second one is sure to find it
  // running.
  session->holdNext(Op::restore);
  session->script(Op::restore, Step::publishing(snapshotOf(Status::signedIn, accountKey(), summary())));
  const auto first = start(model->restore(kNow));
  // If the second restore waited for the first, this blocking wait could not end, since release()
  // comes only later. The count of 1 shows that it did not reach the session either.
  platform::testing::awaitBlocking(model->restore(kNow));
  EXPECT_EQ(session->count(Op::restore), 1);
  EXPECT_EQ(model->initialCheck(), InitialCheck::checking);
  session->release(Op::restore);
  ASSERT_TRUE(platform::testing::runUntil([&] { return first.isDone(); }));
  EXPECT_EQ(model->initialCheck(), InitialCheck::resolved);
}

struct ActivationCase {
  const char* name;
  // Negative when the clock has been set back since the validation.
  int secondsAfterValidation;
  int secondsLeft;  // of the session at the activation
  bool anotherAccount;
  bool restores;
};

TEST_F(AccountOperationsTest, ActivationRestoresUnlessTheAccountWasValidatedRecently) {
  // The first row is the only one that skips the restore, and it sits just inside both limits: a
  // validation less than 300 s old and more than 60 s left. Each other row breaks one condition.
  // At exactly 300 s, or with exactly 60 s left, the model restores again.
  const ActivationCase cases[] = {
      {"299 s after, 61 s left", 299, 61, false, false},
      {"300 s after", 300, 61, false, true},
      {"60 s left", 299, 60, false, true},
      {"another account", 10, 600, true, true},
      {"clock set back", -1, 600, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = std::make_shared<ScriptedAccountSettingsSession>();
    makeLive();
    const QDateTime activation = kNow.addSecs(c.secondsAfterValidation);
    // The expiry counts from the activation and not from the validation. In the first row it is
    // 299 + 61 = 360 s after kNow, which leaves 61 s when the application is activated.
    const auto expiry = libraryDate(activation.addSecs(c.secondsLeft));
    session->script(Op::restore, Step::publishing(snapshotOf(Status::signedIn, accountKey(), summary(), expiry)));
    platform::testing::awaitBlocking(model->restore(kNow));
    if (c.anotherAccount) {
      // The account changes after the restore validated the first one. Only 10 s have passed and
      // 600 s are left, so the new account key alone must cause the second restore.
      session->publish(snapshotOf(Status::signedIn, accountKey("user-2"), summary(), expiry));
      settle();
    }
    platform::testing::awaitBlocking(model->restoreOnActivation(activation));
    // The first restore is counted too: 1 means the activation asked nothing, 2 means it restored.
    // That second call has no scripted step and succeeds without a change.
    EXPECT_EQ(session->count(Op::restore), c.restores ? 2 : 1);
  }
}

// One call of an operation: what the session does, and the events and notice it ends with.
struct OutcomeCase {
  const char* name;
  Step step;
  // The full list in order, so an extra event fails the case just as a missing one does.
  Strings events;
  std::optional<Notice> notice;
};

TEST_F(AccountOperationsTest, SignInRecordsOneStartAndAtMostOneEnd) {
  const auto signedIn = snapshotOf(Status::signedIn, accountKey(), summary());
  // Each attempt records its start. A cancellation adds signInCancelled and no notice, while most
  // failures add an error event and a notice. The exceptions are the two deletion refusals, which
  // show a notice without an error event, and a sign-in that ends without an account, which
  // records no end at all.
  const OutcomeCase cases[] = {
      {"completed", Step::publishing(signedIn), {"Account.signInStarted", "Account.signInCompleted"}, std::nullopt},
      {"ended without an account", Step::publishing(AccountSessionSnapshot::signedOut()), {"Account.signInStarted"}, std::nullopt},
      {"cancelled in the browser", Step::failing(providerFailure(AppleCredentialProviderError::Kind::cancelled)), {"Account.signInStarted", "Account.signInCancelled"}, std::nullopt},
      {"superseded", Step::failing(sessionFailure(AccountSessionFailure::Kind::staleOperation)), {"Account.signInStarted", "Account.signInCancelled"}, std::nullopt},
      {"deletion in progress", Step::failing(refusal(EnrollmentServerError::Kind::deletionInProgress)), {"Account.signInStarted"}, Notice::deletionInProgress},
      {"account deleting", Step::failing(refusal(EnrollmentServerError::Kind::accountDeleting)), {"Account.signInStarted"}, Notice::deletionInProgress},
      {"service 503", Step::failing(refusal(EnrollmentServerError::unavailable(503))), {"Account.signInStarted", "error:account.service_unavailable"}, Notice::serviceUnavailable},
      {"no connection", Step::failing(httpFailure()), {"Account.signInStarted", "error:account.service_unavailable"}, Notice::serviceUnavailable},
      {"provider unavailable", Step::failing(providerFailure(AppleCredentialProviderError::Kind::serviceUnavailable)), {"Account.signInStarted", "error:account.service_unavailable"}, Notice::serviceUnavailable},
      {"authorization rejected", Step::failing(refusal(EnrollmentServerError::Kind::appleAuthorizationRejected)), {"Account.signInStarted", "error:account.sign_in_failed"}, Notice::appleAuthorizationRejected},
      {"other refusal", Step::failing(refusal(EnrollmentServerError::Kind::invalidProof)), {"Account.signInStarted", "error:account.sign_in_failed"}, Notice::signInFailed},
      {"signed out meanwhile", Step::failing(sessionFailure(AccountSessionFailure::Kind::signedOut)), {"Account.signInStarted", "error:account.sign_in_failed"}, Notice::signInFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink belongs to the fixture and outlives each model, so the events of the previous case
    // would otherwise count in this one.
    analytics.sink->events.clear();
    // The new session has to be in place before makeLive() builds the model that uses it.
    session = std::make_shared<ScriptedAccountSettingsSession>();
    makeLive();
    session->script(Op::signIn, c.step);
    platform::testing::awaitBlocking(model->signIn());
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(model->notice(), c.notice);
  }
}

// The ways to close the question: retry and decline go through resolveSignInRetry(), paneCancels
// through cancelSignIn(), and taskCancelled through the token given to signIn().
enum class Answer { retry, decline, paneCancels, taskCancelled };

struct RetryCase {
  const char* name;
  Answer answer;
  Strings events;
  // How many cancelSignIn calls must reach the session. It is 0 even for paneCancels, because
  // closing an open question is enough to end the sign-in.
  int sessionCancels;
};

TEST_F(AccountOperationsTest, TheRetryQuestionIsAnsweredOnceWhoeverAnswers) {
  const RetryCase cases[] = {
      {"retry", Answer::retry, {"Account.signInStarted", "Account.signInCompleted"}, 0},
      {"declined", Answer::decline, {"Account.signInStarted", "Account.signInCancelled"}, 0},
      {"cancelled in the pane", Answer::paneCancels, {"Account.signInStarted", "Account.signInCancelled"}, 0},
      {"task cancelled", Answer::taskCancelled, {"Account.signInStarted", "Account.signInCancelled"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analytics.sink->events.clear();
    session = std::make_shared<ScriptedAccountSettingsSession>();
    makeLive();
    // One step serves all four answers. The session first awaits the model's retry callback and
    // publishes the signed-in snapshot only if that lets it go on; a callback that fails ends the
    // sign-in with nothing published.
    session->script(Op::signIn, Step::publishing(snapshotOf(Status::signedIn, accountKey(), summary())).askingBeforeRetry());
    platform::CancellationSource task;
    const auto signingIn = start(model->signIn(task.token()));
    // The answers below mean something only while the question is open, so the test stops here if
    // it is not.
    ASSERT_TRUE(model->isConfirmingSignInRetry());
    switch (c.answer) {
      case Answer::retry: model->resolveSignInRetry(true); break;
      case Answer::decline: model->resolveSignInRetry(false); break;
      case Answer::paneCancels: platform::testing::awaitBlocking(model->cancelSignIn()); break;
      case Answer::taskCancelled: {
        // The token may be cancelled on any thread; the answer comes back to this one.
        std::thread other([&] { task.cancel(); });
        // The thread uses task by reference, so it must end before task leaves scope. After the
        // join the cancellation has been requested, but the sign-in may still be running, which is
        // why the wait below is needed.
        other.join();
        break;
      }
    }
    ASSERT_TRUE(platform::testing::runUntil([&] { return signingIn.isDone(); }));
    EXPECT_FALSE(model->isConfirmingSignInRetry());
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(session->count(Op::cancelSignIn), c.sessionCancels) << "the open question is closed by the model";
    // A late answer finds no question.
    model->resolveSignInRetry(true);
    // The list is compared again because a late answer must not add a second end, such as
    // signInCompleted after signInCancelled.
    EXPECT_EQ(events(), c.events);
  }
}

TEST_F(AccountOperationsTest, AModelGoneWhileTheQuestionIsOpenLetsTheSignInEnd) {
  makeLive();
  session->script(Op::signIn, Step::publishing(snapshotOf(Status::signedIn)).askingBeforeRetry());
  const auto signingIn = start(model->signIn());
  ASSERT_TRUE(model->isConfirmingSignInRetry());
  // The sign-in is still suspended in the question when its model goes. It has to end as if the
  // retry was declined, without using the destroyed model; otherwise the wait below runs out.
  model.reset();
  ASSERT_TRUE(platform::testing::runUntil([&] { return signingIn.isDone(); }));
  EXPECT_EQ(session->snapshot().status, Status::signedOut) << "the declined retry published nothing";
}

TEST_F(AccountOperationsTest, CancellingARunningSignInReachesTheSessionAndRecordsOnce) {
  makeLive();
  // Held before its step, the sign-in has no open question, so cancelling cannot be settled in the
  // model and has to go to the session.
  session->holdNext(Op::signIn);
  const auto signingIn = start(model->signIn());
  // This returns at once while the first sign-in is held, and it records no second signInStarted,
  // as the event list below shows.
  platform::testing::awaitBlocking(model->signIn());
  EXPECT_EQ(session->count(Op::signIn), 1) << "a second sign-in while one runs";
  // The session's cancelSignIn() ends the held call with staleOperation, which the model treats as
  // a cancellation.
  platform::testing::awaitBlocking(model->cancelSignIn());
  ASSERT_TRUE(platform::testing::runUntil([&] { return signingIn.isDone(); }));
  EXPECT_EQ(session->count(Op::cancelSignIn), 1);
  // The cancel request and the staleOperation failure both speak of the same end, yet only one
  // signInCancelled may be recorded.
  EXPECT_EQ(events(), (Strings{"Account.signInStarted", "Account.signInCancelled"}));
  EXPECT_EQ(model->notice(), std::nullopt);
}

TEST_F(AccountOperationsTest, WithoutServicesSignInReportsTheConfigurationEveryTime) {
  makeWithoutServices();
  // The second attempt finds the notice already set and must still report the error event again.
  for (int attempt = 0; attempt < 2; ++attempt) platform::testing::awaitBlocking(model->signIn());
  EXPECT_EQ(model->notice(), Notice::configurationUnavailable);
  EXPECT_EQ(events(), (Strings{"error:account.configuration_unavailable", "error:account.configuration_unavailable"}));
  // With no session to ask, the restore leaves the check resolved and does not clear the notice,
  // unlike a restore that runs.
  platform::testing::awaitBlocking(model->restore(kNow));
  EXPECT_EQ(model->initialCheck(), InitialCheck::resolved);
  EXPECT_EQ(model->notice(), Notice::configurationUnavailable) << "a restore without a session changes nothing";
}

TEST_F(AccountOperationsTest, SignOutRecordsItsEventOrItsNotice) {
  // An operationInProgress failure counts as a cancellation and leaves neither an event nor a
  // notice. Any other failure, here a plain runtime_error, leaves both the error event and
  // signOutFailed.
  const OutcomeCase cases[] = {
      {"signed out", Step::publishing(AccountSessionSnapshot::signedOut()), {"Account.signedOut"}, std::nullopt},
      {"cancelled", Step::failing(sessionFailure(AccountSessionFailure::Kind::operationInProgress)), {}, std::nullopt},
      {"failed", Step::failing(std::make_exception_ptr(std::runtime_error("keychain"))), {"error:account.sign_out_failed"}, Notice::signOutFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analytics.sink->events.clear();
    session = std::make_shared<ScriptedAccountSettingsSession>();
    makeLive(snapshotOf(Status::signedIn, accountKey(), summary()));
    session->script(Op::signOut, c.step);
    platform::testing::awaitBlocking(model->signOut());
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(model->notice(), c.notice);
  }
}

struct DeletionCase {
  const char* name;
  Step step;
  // What the session's deletion returns; empty in the rows where the call fails.
  std::optional<AccountDeletionResult> result;
  Status shown;  // without the snapshot stream, so what the operation itself took in
  Strings events;
  std::optional<Notice> notice;
};

TEST_F(AccountOperationsTest, DeletionEndsInItsStateEventOrNotice) {
  const auto signedIn = snapshotOf(Status::signedIn, accountKey(), summary());
  const auto unavailable = std::make_exception_ptr(AccountClientError::deletionUnavailable());
  // Accepted and completed record the same Account.deleted event and differ only in the status
  // shown. Of the failures, only the unknown outcome signs the account out, because its step
  // publishes that before it fails; after the others the model still shows the account signed in.
  const DeletionCase cases[] = {
      {"accepted", Step::publishing(snapshotOf(Status::deletionInProgress, std::nullopt)), AccountDeletionResult::accepted, Status::deletionInProgress, {"Account.deleted"}, std::nullopt},
      {"completed", Step::publishing(snapshotOf(Status::deletionCompleted, std::nullopt)), AccountDeletionResult::completed, Status::deletionCompleted, {"Account.deleted"}, std::nullopt},
      {"outcome unknown", Step::publishingThenFailing(AccountSessionSnapshot::signedOut(), std::make_exception_ptr(AccountClientError::deletionOutcomeUnknown())), std::nullopt, Status::signedOut, {"error:account.deletion_outcome_unknown"}, Notice::deletionOutcomeUnknown},
      {"unavailable", Step::failing(unavailable), std::nullopt, Status::signedIn, {"error:account.delete_retry_later"}, Notice::deleteRetryLater},
      {"service unavailable", Step::failing(std::make_exception_ptr(AccountClientError::serviceUnavailable())), std::nullopt, Status::signedIn, {"error:account.service_unavailable"}, Notice::serviceUnavailable},
      {"cancelled", Step::failing(std::make_exception_ptr(platform::CancelledError())), std::nullopt, Status::signedIn, {}, std::nullopt},
      {"other", Step::failing(std::make_exception_ptr(AccountClientError::httpStatus(409))), std::nullopt, Status::signedIn, {"error:account.delete_failed"}, Notice::deleteFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analytics.sink->events.clear();
    session = std::make_shared<ScriptedAccountSettingsSession>(signedIn);
    AccountSettingsModel::Setup setup = liveSetup();
    // The account and its summary are handed over at construction, so the model is signed in
    // without a restore and without a stream.
    setup.initialSnapshot = signedIn;
    setup.initialProfileSummary = summary();
    model = std::make_unique<AccountSettingsModel>(setup);
    session->script(Op::deleteAccount, c.step);
    // Without a queued result a successful deletion returns completed, so the accepted row has to
    // set its own.
    if (c.result) session->deletions = {*c.result};
    model->requestDeleteConfirmation();
    ASSERT_TRUE(model->isDeleteConfirmationPresented());
    // The hold keeps the deletion from ending at once, so the state while it runs can be checked
    // before release().
    session->holdNext(Op::deleteAccount);
    const auto deleting = start(model->confirmDeleteAccount());
    EXPECT_TRUE(model->isDeleting());
    EXPECT_TRUE(model->isWorking());
    // The confirmation closes as soon as the deletion starts, before the session has answered.
    EXPECT_FALSE(model->isDeleteConfirmationPresented());
    session->release(Op::deleteAccount);
    ASSERT_TRUE(platform::testing::runUntil([&] { return deleting.isDone(); }));
    EXPECT_FALSE(model->isDeleting());
    EXPECT_EQ(model->sessionSnapshot().status, c.shown);
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(model->notice(), c.notice);
    // A deletion that returned a result must also drop the profile summary. For the failing rows
    // the summary is not checked.
    if (c.result) {
      EXPECT_EQ(model->profileSummary(), std::nullopt);
    }
  }
}

TEST_F(AccountOperationsTest, DeletionIsOfferedOnlyToASignedInAccount) {
  makeLive();
  model->requestDeleteConfirmation();
  EXPECT_FALSE(model->isDeleteConfirmationPresented());
  // Confirming without a presented question is a separate path and must not reach the session
  // either.
  platform::testing::awaitBlocking(model->confirmDeleteAccount());
  EXPECT_EQ(session->count(Op::deleteAccount), 0);
}

TEST_F(AccountOperationsTest, LibraryRecoverySeesTheModelWhileItLives) {
  makeLive();
  // The account is a handle that the test keeps longer than the model it came from.
  const std::shared_ptr<LibraryRecoveryAccount> account = model->libraryRecoveryAccount();
  EXPECT_EQ(account->syncController(), nullptr);
  EXPECT_EQ(account->syncCoordinator(), nullptr);
  session->script(Op::restore, Step::publishing(snapshotOf(Status::signedIn, accountKey(), summary())));
  // A restore through the handle runs the model's own restore, so it also settles the model's
  // initial check.
  platform::testing::awaitBlocking(account->restore(kNow));
  EXPECT_EQ(account->sessionSnapshot().status, Status::signedIn);
  EXPECT_EQ(model->initialCheck(), InitialCheck::resolved);

  // From here the handle has no model behind it. It answers signed out although the session still
  // holds the signed-in snapshot, and its restore ends without a call, so the count stays at 1.
  model.reset();
  EXPECT_EQ(account->sessionSnapshot().status, Status::signedOut);
  platform::testing::awaitBlocking(account->restore(kNow));
  EXPECT_EQ(session->count(Op::restore), 1);
}

}  // namespace
}  // namespace pallimer::testing
