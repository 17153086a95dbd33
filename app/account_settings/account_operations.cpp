// Restore, sign-in with its retry question, sign-out, deletion and the postponement of the other
// account's question. Each operation holds the session it started with and checks after every wait
// that the model still exists.
#include "app/account_client/account_client_error.h"
#include "app/account_session/session_error_classification.h"
#include "app/account_settings/account_failure_classification.h"
#include "app/account_settings/account_settings_model.h"
#include "app/account_settings/sign_in_retry_question.h"
#include "app/browser_login/apple_credential_provider.h"
#include "platform/async/event_loop.h"

namespace pallimer {
namespace {

// Together these two decide whether an activation may skip the restore: the last validation must
// be less than five minutes old and the session must have more than 60 seconds left.
constexpr qint64 kValidationLifetimeMs = 300'000;
constexpr double kExpiryMarginSeconds = 60;

// Goes through milliseconds to keep fractions of a second: 1500 ms becomes 1.5.
LibraryDate libraryDate(const QDateTime& time) {
  return LibraryDate(std::chrono::duration<double>(static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0));
}

}  // namespace

// A call during a running restore returns at once. Once the initial check is resolved, later
// restores leave it so, and their failures show at most as a notice.
QCoro::Task<void> AccountSettingsModel::restore(QDateTime now) {
  if (!session_ || restoreInProgress_) co_return;
  const QPointer<AccountSettingsModel> self(this);
  const std::shared_ptr<AccountSettingsSessionAPI> session = session_;
  restoreInProgress_ = true;
  const InitialCheck previous = initialCheck_;
  if (previous != InitialCheck::resolved) setInitialCheck(InitialCheck::checking);
  setNotice(std::nullopt);

  std::exception_ptr failure;
  try {
    co_await session->restore();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;

  // Forgotten before the outcome is looked at, so after any failure the next activation restores
  // again.
  lastValidatedActivation_.reset();
  if (!failure) {
    receive(session->snapshot());
    if (sessionSnapshot_.status == AccountSessionStatus::signedIn && sessionSnapshot_.account) {
      // Stamped with the time the caller passed in, not the time of the answer, so the duration of
      // the restore counts towards the five minutes.
      lastValidatedActivation_ = Validation{*sessionSnapshot_.account, now};
    }
  } else if (!isSessionOperationInProgress(failure)) {
    // (A refusal because another operation of the session runs changes nothing: that operation
    // publishes its own outcome.)
    receive(session->snapshot());
    // A failed restore that ends signed out is a settled result, not an error to show, so the
    // check is resolved and the notice cleared.
    if (sessionSnapshot_.status == AccountSessionStatus::signedOut) {
      setInitialCheck(InitialCheck::resolved);
      setNotice(std::nullopt);
    } else {
      if (previous != InitialCheck::resolved) setInitialCheck(InitialCheck::failed);
      if (!isAccountCancellation(failure)) {
        setNotice(isAccountServiceUnavailable(failure) ? AccountSettingsNotice::serviceUnavailable
                                                : AccountSettingsNotice::profileUnavailable);
      }
    }
  }
  restoreInProgress_ = false;
  // Still checking here means success, or a refusal because another operation runs. The other
  // failures have already set resolved or failed.
  if (initialCheck_ == InitialCheck::checking) setInitialCheck(InitialCheck::resolved);
}

QCoro::Task<void> AccountSettingsModel::restoreOnActivation(QDateTime now) {
  // Runs on every activation, also when the restore below is skipped.
  if (syncController_) syncController_->checkOnActivation();
  const AccountSessionSnapshot& snapshot = sessionSnapshot_;
  const bool recentlyValidated =
      initialCheck_ == InitialCheck::resolved && snapshot.status == AccountSessionStatus::signedIn &&
      snapshot.account && snapshot.expiresAt &&
      (*snapshot.expiresAt - libraryDate(now)).count() > kExpiryMarginSeconds && lastValidatedActivation_ &&
      lastValidatedActivation_->account == *snapshot.account && [&] {
        // A clock set back before the validation counts as not validated.
        const qint64 elapsed = lastValidatedActivation_->at.msecsTo(now);
        // With a validation at 12:00:00, an activation at 12:04:59 is skipped and one at 12:05:00
        // restores again.
        return elapsed >= 0 && elapsed < kValidationLifetimeMs;
      }();
  if (recentlyValidated) co_return;
  QCoro::Task<void> restoring = restore(now);
  co_await std::move(restoring);
}

QCoro::Task<void> AccountSettingsModel::signIn(platform::CancellationToken token) {
  if (signInActive_) co_return;
  analytics_.transition(Analytics::ErrorSlot::account, std::nullopt);
  if (!session_ || !isConfigurationAvailable_) {
    setNotice(AccountSettingsNotice::configurationUnavailable);
    co_return;
  }
  const QPointer<AccountSettingsModel> self(this);
  const std::shared_ptr<AccountSettingsSessionAPI> session = session_;
  setNotice(std::nullopt);
  signInActive_ = true;
  // Allows one closing event for each sign-in, completed or cancelled, whichever is recorded
  // first.
  signInTerminalRecorded_ = false;
  analytics_.record(AnalyticsEvent::signInStarted());

  // A plain function that passes on the model's task, not a coroutine itself, so nothing depends
  // on the closure once it has returned. If the model is gone, the question counts as declined and
  // the sign-in ends as cancelled.
  AccountSession::BeforeRetry beforeRetry = [self, token]() -> QCoro::Task<void> {
    if (!self) throw AppleCredentialProviderError(AppleCredentialProviderError::Kind::cancelled);
    return self->requestSignInRetryConfirmation(token);
  };
  std::exception_ptr failure;
  try {
    QCoro::Task<void> signingIn = session->signIn(std::move(beforeRetry), token);
    co_await std::move(signingIn);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;

  if (!failure) {
    receive(session->snapshot());
    // If cancelSignIn has already recorded the cancellation but the session still finished signed
    // in, no completed event follows.
    if (sessionSnapshot_.status == AccountSessionStatus::signedIn && !signInTerminalRecorded_) {
      signInTerminalRecorded_ = true;
      analytics_.record(AnalyticsEvent::signInCompleted());
    }
  } else {
    // Must come before signInActive_ is cleared, because recordSignInCancelled does nothing for an
    // inactive sign-in and the event would be lost.
    settleFailedSignIn(failure);
  }
  signInActive_ = false;
}

// Cancellation is tested first and records an event without a notice. The remaining groups go from
// the specific refusals to the general signInFailed.
void AccountSettingsModel::settleFailedSignIn(const std::exception_ptr& error) {
  if (isAccountCancellation(error)) {
    recordSignInCancelled();
  } else if (isAccountDeletionInProgress(error)) {
    setNotice(AccountSettingsNotice::deletionInProgress);
  } else if (isAccountServiceUnavailable(error)) {
    setNotice(AccountSettingsNotice::serviceUnavailable);
  } else if (isAppleAuthorizationRejected(error)) {
    setNotice(AccountSettingsNotice::appleAuthorizationRejected);
  } else {
    setNotice(AccountSettingsNotice::signInFailed);
  }
}

// Reached both from cancelSignIn and from the failure that it causes; the flag makes the second
// call do nothing.
void AccountSettingsModel::recordSignInCancelled() {
  if (!signInActive_ || signInTerminalRecorded_) return;
  signInTerminalRecorded_ = true;
  analytics_.record(AnalyticsEvent::signInCancelled());
}

// Shows the question and suspends the sign-in until it is answered by the user, by cancelSignIn or
// by the token. Returning means go on; declining throws the provider's cancelled error. A token
// cancelled beforehand throws before anything is shown.
QCoro::Task<void> AccountSettingsModel::requestSignInRetryConfirmation(platform::CancellationToken token) {
  if (token.isCancelled()) throw AppleCredentialProviderError(AppleCredentialProviderError::Kind::cancelled);
  const auto question = std::make_shared<SignInRetryQuestion>();
  signInRetry_ = question;
  publish(isConfirmingSignInRetry_, true);
  // The token may be cancelled on any thread; the answer is given on this one, and only the
  // shared guard is copied over there.
  const auto guard = std::make_shared<QPointer<AccountSettingsModel>>(this);
  platform::CancellationCallback onCancel =
      token.onCancel([guard, question, home = platform::EventLoop::current()] {
        home.post([guard, question] {
          AccountSettingsModel* model = guard->data();
          // By the time the posted call runs, the question may have been answered or replaced, so
          // the model resolves it only if it is still the current one. Otherwise the question is
          // answered directly, so that a sign-in whose model is gone does not stay suspended.
          if (model && model->signInRetry_ == question) {
            model->resolveSignInRetry(false);
          } else {
            question->answer(false);
          }
        });
      });
  // The model may be destroyed during this wait, so the lines after it touch only locals.
  const bool continueSignIn = co_await *question;
  onCancel = {};
  if (!continueSignIn) throw AppleCredentialProviderError(AppleCredentialProviderError::Kind::cancelled);
}

// The question is taken out of the model before it is answered, because the answer may resume the
// waiting sign-in. A call from there, or a second click, then finds no question and returns.
void AccountSettingsModel::resolveSignInRetry(bool continueSignIn) {
  if (!signInRetry_) return;
  const std::shared_ptr<SignInRetryQuestion> question = std::exchange(signInRetry_, nullptr);
  publish(isConfirmingSignInRetry_, false);
  question->answer(continueSignIn);
}

QCoro::Task<void> AccountSettingsModel::cancelSignIn() {
  recordSignInCancelled();
  // With the question open, declining it is enough: the waiting sign-in receives the cancelled
  // error and ends by itself. The session's own cancel is needed only when no question is open.
  if (signInRetry_) {
    resolveSignInRetry(false);
    co_return;
  }
  if (!session_) co_return;
  const std::shared_ptr<AccountSettingsSessionAPI> session = session_;
  co_await session->cancelSignIn();
}

QCoro::Task<void> AccountSettingsModel::signOut() {
  analytics_.transition(Analytics::ErrorSlot::account, std::nullopt);
  if (!session_) {
    setNotice(AccountSettingsNotice::configurationUnavailable);
    co_return;
  }
  const QPointer<AccountSettingsModel> self(this);
  const std::shared_ptr<AccountSettingsSessionAPI> session = session_;
  setNotice(std::nullopt);
  std::exception_ptr failure;
  try {
    co_await session->signOut();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (!failure) {
    receive(session->snapshot());
    analytics_.record(AnalyticsEvent::signedOut());
  } else if (!isAccountCancellation(failure)) {
    // The session publishes whatever state it reached through its updates.
    setNotice(AccountSettingsNotice::signOutFailed);
  }
}

void AccountSettingsModel::requestDeleteConfirmation() {
  if (sessionSnapshot_.status == AccountSessionStatus::signedIn && isConfigurationAvailable_) {
    publish(isDeleteConfirmationPresented_, true);
  }
}

// The confirmation closes and the deleting state shows before the request starts. Both outcomes
// clear that state at the end, unless the model no longer exists.
QCoro::Task<void> AccountSettingsModel::confirmDeleteAccount() {
  if (!session_ || sessionSnapshot_.status != AccountSessionStatus::signedIn) co_return;
  const QPointer<AccountSettingsModel> self(this);
  const std::shared_ptr<AccountSettingsSessionAPI> session = session_;
  publish(isDeleteConfirmationPresented_, false);
  publish(isDeleting_, true);
  setNotice(std::nullopt);

  std::optional<AccountDeletionResult> result;
  std::exception_ptr failure;
  try {
    const AccountDeletionResult deleted = co_await session->deleteAccount();
    result = deleted;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;

  if (result) {
    profileAccount_.reset();
    setProfileSummary(std::nullopt);
    AccountSessionSnapshot deleted;
    // Any result other than completed is shown as a deletion still in progress. This state is set
    // first, and the session's own snapshot is then received on top of it.
    deleted.status = *result == AccountDeletionResult::completed ? AccountSessionStatus::deletionCompleted
                                                                 : AccountSessionStatus::deletionInProgress;
    setSessionSnapshot(deleted);
    updateAnalyticsAccountState();
    receive(session->snapshot());
    analytics_.record(AnalyticsEvent::accountDeleted());
  } else {
    settleFailedDeletion(failure, *session);
  }
  publish(isDeleting_, false);
}

// An unknown outcome also takes over the session's snapshot, since the account may or may not
// still exist. The two deletion errors are tested before the general groups so that they keep
// their own notices, and a cancellation shows none.
void AccountSettingsModel::settleFailedDeletion(const std::exception_ptr& error, AccountSettingsSessionAPI& session) {
  if (isAccountClientError(error, AccountClientError::Kind::deletionOutcomeUnknown)) {
    receive(session.snapshot());
    setNotice(AccountSettingsNotice::deletionOutcomeUnknown);
  } else if (isAccountClientError(error, AccountClientError::Kind::deletionUnavailable)) {
    setNotice(AccountSettingsNotice::deleteRetryLater);
  } else if (isAccountCancellation(error)) {
    return;
  } else if (isAccountServiceUnavailable(error)) {
    setNotice(AccountSettingsNotice::serviceUnavailable);
  } else {
    setNotice(AccountSettingsNotice::deleteFailed);
  }
}

// The decision is recorded only while one is outstanding, so a repeated call after it is settled
// adds no event.
void AccountSettingsModel::postponeOtherAccountNotes() {
  if (!syncController_ || !syncController_->needsOtherAccountDecision()) return;
  analytics_.record(AnalyticsEvent::otherNotesDecision(AnalyticsOtherNotesChoice::postponed));
  syncController_->postponeOtherAccountNotes();
}

}  // namespace pallimer
