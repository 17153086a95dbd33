/*
 * Drives library recovery as an alternation of dialogs and background work. A published issue
 * leads to prepare, which suspends sync, revalidates the library and looks for a copy to restore;
 * the main dialog follows, and its answer starts a retry, a restore, a download or a quit. Work
 * begins in startWork and ends in finishWork, which queues the next step on the event loop. The
 * flags working_, queued_, presenting_ and quitRequested_ keep these steps from overlapping. The
 * coroutines hold the controller through a QPointer, because it can be destroyed while they wait.
 */
#include "app/recovery/library_recovery_controller.h"

#include <cmath>

#include <QMetaObject>
#include <QTimeZone>

#include "app/library_backup/library_failure_diagnosis.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/note_store/note_store.h"
#include "app/recovery/account_sync_provisioning_failure.h"
#include "app/recovery/library_recovery_texts.h"
#include "platform/async/next_turn.h"

namespace pallimer {
namespace {

namespace text = library_recovery_text;
using Controller = LibraryRecoveryController;
using platform::CancellationToken;

LibraryRestoreFailure authenticationRequired() { return LibraryRestoreFailure::Kind::authenticationRequired; }

// The date counts seconds, so a count of 12.3456 becomes 12345.6 and is rounded to 12346 ms.
// Truncating instead could lose a millisecond to a binary fraction just below a whole number.
QDateTime dateTime(LibraryDate date) {
  return QDateTime::fromMSecsSinceEpoch(std::llround(date.time_since_epoch().count() * 1000.0), QTimeZone::utc());
}

// Rethrowing is the way to reach the type behind an exception_ptr. The pointer must not be null,
// since std::rethrow_exception has undefined behaviour then.
bool isRestoreFailure(const std::exception_ptr& error, LibraryRestoreFailure::Kind kind) {
  try {
    std::rethrow_exception(error);
  } catch (const LibraryRestoreFailure& failure) {
    return failure.kind() == kind;
  } catch (...) {
  }
  return false;
}

// A failure that the account settings can mend by signing in.
bool asksForSignIn(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const LibraryRestoreFailure& failure) {
    return failure.kind() == LibraryRestoreFailure::Kind::authenticationRequired;
  } catch (const HttpAccountSyncProvisioningFailure& failure) {
    // Of the HTTP refusals only 401 and 403 concern the credentials; a 500, for example, gives
    // false, as signing in again would not help.
    return failure.kind() == HttpAccountSyncProvisioningFailure::Kind::http &&
           (failure.httpStatus() == 401 || failure.httpStatus() == 403);
  } catch (...) {
  }
  return false;
}

// Coroutines here await calls on named values only: GCC 12 destroys a co_await's temporaries twice.

// Ends an operation whose controller is gone or whose quit has begun; it gets no follow-up then.
void ensureWanted(const QPointer<Controller>& self, const CancellationToken& cancel) {
  // Callers run this after a co_await and before they touch self again. The pointer is tested
  // first so that a destroyed controller ends the operation whatever the token says.
  if (!self) throw platform::CancelledError();
  cancel.throwIfCancelled();
}

}  // namespace

LibraryRecoveryController::LibraryRecoveryController(NoteStore& store, std::shared_ptr<LibraryRecoveryAccount> account,
                                                     std::shared_ptr<LibraryRecoveryPresenting> presenter,
                                                     bool automaticPresentation, std::function<void()> checkUpdates,
                                                     std::function<void()> openSettings,
                                                     std::function<void(bool)> quit, QObject* parent)
    : QObject(parent),
      store_(&store),
      account_(std::move(account)),
      presenter_(std::move(presenter)),
      automaticPresentation_(automaticPresentation),
      checkUpdates_(std::move(checkUpdates)),
      openSettings_(std::move(openSettings)),
      quit_(std::move(quit)) {
  Q_ASSERT(presenter_);
  // Each publication reaches the flow from the event loop, never from inside the store's own step.
  store.recovery().observeLibraryRecoveryIssue(this, [this](const OptionalRecoveryIssue& issue) {
    // Only the presence of the issue travels with the queued call, because the reference may not
    // outlive the publication. The answer can be out of date on arrival, so requestPresentation
    // asks the store again.
    QMetaObject::invokeMethod(this, [this, present = issue.has_value()] { issuePublished(present); },
                              Qt::QueuedConnection);
  });
}

LibraryRecoveryController::~LibraryRecoveryController() = default;

bool LibraryRecoveryController::hasRecoveryIssue() const {
  return store_ && store_->recovery().libraryRecoveryIssue().has_value();
}

// Work in progress counts even without an issue: a successful reopen can clear the issue while its
// operation is still finishing.
bool LibraryRecoveryController::needsRecoveryQuit() const {
  return hasRecoveryIssue() || working_ || (store_ && store_->recovery().isLibraryRecoveryBusy());
}

std::shared_ptr<LibraryRecoveryCoordinator> LibraryRecoveryController::coordinator() const {
  return account_ ? account_->syncCoordinator() : nullptr;
}

std::shared_ptr<LibraryRecoverySyncController> LibraryRecoveryController::syncController() const {
  return account_ ? account_->syncController() : nullptr;
}

void LibraryRecoveryController::issuePublished(bool present) {
  emit hasRecoveryIssueChanged();
  if (!present) {
    // The library opened or the issue went away: a recovery dialog has nothing left to decide. The
    // success dialog stays, it reports what already happened.
    if (presenting_ && !showingSuccess_) presenter_->dismiss();
    return;
  }
  // After the user was sent to the updater or the settings, a new publication raises no dialog by
  // itself; an explicit requestPresentation does, and clears the flag.
  if (automaticPresentation_ && !waitingForExternalAction_) requestPresentation();
}

void LibraryRecoveryController::requestPresentation() {
  // A refused request is not remembered. queued_ covers the gap between the end of one piece of
  // work and its continuation, when neither working_ nor presenting_ is set.
  if (quitRequested_ || working_ || presenting_ || queued_ || !hasRecoveryIssue()) return;
  waitingForExternalAction_ = false;
  presenter_->working(text::preparing());
  startWork([self = QPointer(this)](CancellationToken cancel) { return prepare(self, std::move(cancel)); });
}

// Callers check working_ first: a second start would overwrite work_ and workCancellation_, and a
// quit could then neither cancel the earlier work nor wait for it.
void LibraryRecoveryController::startWork(std::function<QCoro::Task<void>(CancellationToken)> make) {
  workCancellation_ = std::make_shared<platform::CancellationSource>();
  working_ = true;
  work_ = platform::SharedTask<>::start(startedOnNextTurn(std::move(make), workCancellation_->token()));
}

QCoro::Task<void> LibraryRecoveryController::startedOnNextTurn(
    std::function<QCoro::Task<void>(CancellationToken)> make, CancellationToken cancel) {
  // The handle is kept before the work begins, so that a quit asked for from inside it waits for it.
  co_await platform::NextTurn{};
  QCoro::Task<void> work = make(cancel);
  co_await std::move(work);
}

QCoro::Task<void> LibraryRecoveryController::prepare(QPointer<Controller> self, CancellationToken cancel) {
  if (!self) co_return;
  try {
    if (const auto sync = self->syncController()) {
      co_await sync->suspendForLibraryRecovery();
      ensureWanted(self, cancel);
    }
    QPointer<NoteStore> store = self->store_;
    if (!store) throw platform::CancelledError();
    co_await store->refreshLibraryDiagnosis();
    ensureWanted(self, cancel);
    // The findings of the previous round are dropped, but notice_ and signIn_ stay: failed() sets
    // them and then comes through here, and the next main dialog has to show them.
    self->local_.reset();
    self->canUseRemote_ = false;
    self->specialDialog_.reset();
    const OptionalRecoveryIssue issue = store->recovery().libraryRecoveryIssue();
    // Read after the refresh, which may have changed the diagnosis. A file that validates by now
    // comes back as unknown, and then no copy is looked for.
    if (issue && issue->diagnosis.kind() == LibraryFailureDiagnosis::Kind::corruption) {
      // The failure is carried out of the handler because co_await is not allowed inside a catch
      // block.
      std::exception_ptr failure;
      try {
        LibraryRestoreProposal proposal = co_await store->prepareLocalLibraryRestore();
        ensureWanted(self, cancel);
        self->local_ = std::move(proposal);
      } catch (const platform::CancelledError&) {
        // A cancellation must not count as a missing backup, so it skips the search for a synced
        // copy and goes to the outer handler.
        throw;
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) co_await self->offerWithoutLocalCopy(failure, cancel);
    }
  } catch (...) {
    // Only a quit or a store that went away ends a preparation early; neither shows anything.
  }
  // Runs after an early end too, since working_ would otherwise stay set and block all later work.
  // When a quit ended the preparation, finishWork queues no dialog.
  if (self) self->finishWork([](Controller& controller) { showMain(&controller); });
}

QCoro::Task<void> LibraryRecoveryController::offerWithoutLocalCopy(std::exception_ptr failure, CancellationToken cancel) {
  // Taken before the wait: once the coroutine resumes, this may dangle and could not be tested.
  QPointer<Controller> self(this);
  // Decided first because showMain shows specialDialog_ in place of the main dialog, so the synced
  // copy and the notice would not appear anyway.
  if (LibraryFailureDiagnosis::classify(failure).kind() == LibraryFailureDiagnosis::Kind::updateRequired) {
    specialDialog_ = LibraryRecoveryDialog::updateRequired(false);
    co_return;
  }
  std::optional<LibraryBackupSource> source;
  try {
    LibraryBackupSource found = co_await store_->currentLibraryRecoverySource();
    source = std::move(found);
  } catch (...) {
    // A source that cannot be read offers no synced copy; its own error is not the user's concern.
  }
  ensureWanted(self, cancel);
  // A synced copy needs both an account recorded in the library's source and a coordinator to
  // fetch it through. With either one absent the main dialog is told that there is no remote
  // choice.
  canUseRemote_ = source && source->identity.account && coordinator();
  // A missing backup is the usual case for a library that syncs; it needs no paragraph.
  if (!isRestoreFailure(failure, LibraryRestoreFailure::Kind::noLocalCopy)) {
    notice_ = LibraryRecoveryDialog::failureMessage(failure, coordinator() != nullptr);
  }
}

void LibraryRecoveryController::finishWork(Continuation next) {
  // A quit that has already begun holds its own copy of this task, so clearing the member does not
  // take away what it waits for.
  work_ = {};
  working_ = false;
  // Queued before the panel goes, so that nothing the hiding sets off can start in between.
  queued_ = !quitRequested_;
  presenter_->working(std::nullopt);
  if (!queued_) return;
  QMetaObject::invokeMethod(
      this,
      [this, next = std::move(next)] {
        // Cleared before next runs, because next may call requestPresentation, which refuses while
        // queued_ is set. The quit is checked again since it can come between the queuing and this
        // call.
        queued_ = false;
        if (!quitRequested_) next(*this);
      },
      Qt::QueuedConnection);
}

// self is used unchecked up to the first wait: callers pass a live controller, and a QCoro task
// starts running at once. The issue is read anew because it may have gone while this step was
// queued.
QCoro::Task<void> LibraryRecoveryController::showMain(QPointer<Controller> self) {
  const OptionalRecoveryIssue issue = self->store_ ? self->store_->recovery().libraryRecoveryIssue() : std::nullopt;
  if (!issue || self->presenting_) co_return;
  self->presenting_ = true;
  const LibraryRecoveryDialog dialog =
      self->specialDialog_ ? *self->specialDialog_
                           : LibraryRecoveryDialog::main(issue->diagnosis, self->local_.has_value(),
                                                         self->canUseRemote_, self->notice_, self->signIn_);
  // The local pointer keeps the presenter alive through the wait even if the controller, which
  // holds another reference, is destroyed meanwhile.
  const std::shared_ptr<LibraryRecoveryPresenting> presenter = self->presenter_;
  QCoro::Task<LibraryRecoveryAction> shown = presenter->present(dialog);
  const LibraryRecoveryAction action = co_await std::move(shown);
  if (!self) co_return;
  self->presenting_ = false;
  // A dialog closed by a quit or by the issue going away also delivers an action; it is not the
  // user's choice and must not be dispatched.
  if (self->quitRequested_ || !self->hasRecoveryIssue()) co_return;
  self->dispatch(action);
}

void LibraryRecoveryController::dispatch(LibraryRecoveryAction action) {
  switch (action) {
    case LibraryRecoveryAction::retry:
      retry();
      break;
    case LibraryRecoveryAction::local:
      confirmLocal(this);
      break;
    case LibraryRecoveryAction::remote:
      fetchRemote();
      break;
    case LibraryRecoveryAction::quit:
      requestQuit();
      break;
    case LibraryRecoveryAction::update:
      // Set before the callback, so that an issue published while the updater or the settings are
      // open does not bring the dialog back over them.
      waitingForExternalAction_ = true;
      if (checkUpdates_) checkUpdates_();
      break;
    case LibraryRecoveryAction::settings:
      waitingForExternalAction_ = true;
      if (openSettings_) openSettings_();
      break;
    // These start nothing here; confirmLocal and confirmRemote act on the answers to their own
    // dialogs.
    case LibraryRecoveryAction::restore:
    case LibraryRecoveryAction::cancel:
    case LibraryRecoveryAction::continueEditing:
      break;
  }
}

// remoteCopy matters only on failure, where it allows the sign-in offer. On success completed
// takes precedence over success; with neither, requestPresentation follows, which shows the dialog
// again if an issue remains and does nothing if the library opened.
void LibraryRecoveryController::run(QString message, bool success, bool remoteCopy, Operation operation,
                                    std::optional<Continuation> completed) {
  if (working_ || quitRequested_) return;
  presenter_->working(std::move(message));
  startWork([self = QPointer(this), operation = std::move(operation), success, remoteCopy,
             completed = std::move(completed)](CancellationToken cancel) mutable {
    return runOperation(self, std::move(operation), success, remoteCopy, std::move(completed), std::move(cancel));
  });
}

QCoro::Task<void> LibraryRecoveryController::runOperation(QPointer<Controller> self, Operation operation, bool success,
                                                          bool remoteCopy, std::optional<Continuation> completed,
                                                          CancellationToken cancel) {
  if (!self) co_return;
  std::exception_ptr failure;
  try {
    QCoro::Task<void> work = operation(self, cancel);
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A cancellation takes this path too. When a quit caused it, finishWork queues nothing and the
  // notice is never shown.
  if (failure) {
    self->failed(failure, remoteCopy);
    co_return;
  }
  self->notice_.reset();
  self->signIn_ = false;
  if (completed) {
    self->finishWork(std::move(*completed));
  } else if (success) {
    self->finishWork([](Controller& controller) { showSuccess(&controller); });
  } else {
    self->finishWork([](Controller& controller) { controller.requestPresentation(); });
  }
}

void LibraryRecoveryController::failed(const std::exception_ptr& error, bool remoteCopy) {
  notice_ = LibraryRecoveryDialog::failureMessage(error, coordinator() != nullptr);
  const OptionalRecoveryIssue issue = store_ ? store_->recovery().libraryRecoveryIssue() : std::nullopt;
  // The incident ids are compared so that a replacement installed for an earlier incident does not
  // change the message of this one.
  if (const auto& installed = store_ ? store_->recovery().lastLibraryRecovery() : std::nullopt;
      installed && issue && installed->incident == issue->id) {
    // The replacement is in place and only its reopening failed: Try Again is the way on, whatever
    // the error says.
    notice_ = text::installedNotReopened();
  }
  const bool signedIn = account_ && account_->sessionSnapshot().status == AccountSessionStatus::signedIn;
  // For a remote operation, being signed out is enough, whatever the error. While signed in, a 403
  // sets the flag and a 500 does not; a failed local restore never sets it.
  signIn_ = remoteCopy && (!signedIn || asksForSignIn(error));
  const bool updateRequired =
      LibraryFailureDiagnosis::classify(error).kind() == LibraryFailureDiagnosis::Kind::updateRequired;
  if (updateRequired && remoteCopy) {
    finishWork([](Controller& controller) {
      // Goes straight to showMain, because requestPresentation would run prepare, which resets
      // specialDialog_.
      controller.specialDialog_ = LibraryRecoveryDialog::updateRequired(true);
      showMain(&controller);
    });
  } else {
    finishWork([](Controller& controller) { controller.requestPresentation(); });
  }
}

QCoro::Task<void> LibraryRecoveryController::showSuccess(QPointer<Controller> self) {
  // Set before the dialog opens: the successful restore can make the issue go away, and
  // issuePublished would otherwise dismiss this dialog along with the recovery ones.
  self->showingSuccess_ = true;
  self->presenting_ = true;
  const std::shared_ptr<LibraryRecoveryPresenting> presenter = self->presenter_;
  const LibraryRecoveryDialog success = LibraryRecoveryDialog::success();
  QCoro::Task<LibraryRecoveryAction> shown = presenter->present(success);
  co_await std::move(shown);
  if (!self) co_return;
  self->showingSuccess_ = false;
  self->presenting_ = false;
  if (self->quitRequested_) co_return;
  // After a restore, sync stays suspended until this dialog is closed; when a quit closed it, sync
  // is not resumed at all.
  if (const auto sync = self->syncController()) sync->resumeAfterLibraryRecovery();
}

void LibraryRecoveryController::retry() {
  run(text::opening(), false, false, [](QPointer<Controller> self, CancellationToken cancel) {
    return retryOperation(std::move(self), std::move(cancel));
  });
}

QCoro::Task<void> LibraryRecoveryController::retryOperation(QPointer<Controller> self, CancellationToken cancel) {
  QPointer<NoteStore> store = self->store_;
  if (!store) throw platform::CancelledError();
  const std::shared_ptr<LibraryRecoveryCoordinator> coordinator = self->coordinator();
  co_await store->retryLibraryOpen(coordinator);
  ensureWanted(self, cancel);
  // Reached only if the reopening did not throw; after a failure sync stays suspended for the next
  // attempt.
  if (const auto sync = self->syncController()) sync->resumeAfterLibraryRecovery();
}

QCoro::Task<void> LibraryRecoveryController::confirmLocal(QPointer<Controller> self) {
  if (!self->local_) {
    self->requestPresentation();
    co_return;
  }
  // Copied because the restore runs after this coroutine has moved on, and a later prepare resets
  // local_.
  const LibraryRestoreProposal proposal = *self->local_;
  self->presenting_ = true;
  const std::shared_ptr<LibraryRecoveryPresenting> presenter = self->presenter_;
  const LibraryRecoveryDialog confirmation =
      LibraryRecoveryDialog::confirmation(dateTime(proposal.backup.metadata.capturedAt), false);
  QCoro::Task<LibraryRecoveryAction> shown = presenter->present(confirmation);
  const LibraryRecoveryAction action = co_await std::move(shown);
  if (!self) co_return;
  self->presenting_ = false;
  if (self->quitRequested_) co_return;
  if (action == LibraryRecoveryAction::restore) {
    self->run(text::restoring(), true, false, [proposal](QPointer<Controller> self, CancellationToken cancel) {
      return restoreLocalOperation(std::move(self), proposal, std::move(cancel));
    });
    co_return;
  }
  // Cancel and a dismissed dialog both end here. The store is told to give up the proposal, and
  // the new presentation prepares another if the issue still stands.
  if (self->store_) self->store_->cancelLibraryRestore(proposal);
  self->local_.reset();
  self->requestPresentation();
}

QCoro::Task<void> LibraryRecoveryController::restoreLocalOperation(QPointer<Controller> self,
                                                                   LibraryRestoreProposal proposal,
                                                                   CancellationToken cancel) {
  QPointer<NoteStore> store = self->store_;
  if (!store) throw platform::CancelledError();
  LibraryRestoreConsent consent{std::move(proposal)};
  const std::shared_ptr<LibraryRecoveryStorage> defaultStorage;
  const std::shared_ptr<LibraryRecoveryCoordinator> coordinator = self->coordinator();
  co_await store->restoreLocalLibrary(consent, defaultStorage, coordinator);
  ensureWanted(self, cancel);
}

// The download changes no library by itself: its proposal is kept in remote_, and the completion
// step asks the user before anything is restored.
void LibraryRecoveryController::fetchRemote() {
  run(
      text::downloading(), false, true,
      [](QPointer<Controller> self, CancellationToken cancel) { return fetchOperation(std::move(self), std::move(cancel)); },
      [](Controller& controller) { confirmRemote(&controller); });
}

QCoro::Task<void> LibraryRecoveryController::fetchOperation(QPointer<Controller> self, CancellationToken cancel) {
  const std::shared_ptr<LibraryRecoveryCoordinator> coordinator = self->coordinator();
  // Without a coordinator, or without an account in the source below, the failure is
  // authenticationRequired, which makes failed() offer signing in.
  if (!coordinator) throw authenticationRequired();
  QPointer<NoteStore> store = self->store_;
  if (!store) throw platform::CancelledError();
  const LibraryBackupSource source = co_await store->currentLibraryRecoverySource();
  ensureWanted(self, cancel);
  if (!source.identity.account) throw authenticationRequired();
  const AccountKey key = *source.identity.account;
  QCoro::Task<APISession> credentials = accountCredentials(self, key, cancel);
  const APISession session = co_await std::move(credentials);
  if (!store) throw platform::CancelledError();
  LibraryRemoteRestoreProposal proposal = co_await store->prepareRemoteLibraryRestore(session, coordinator, cancel);
  if (!self) throw platform::CancelledError();
  self->remote_ = std::move(proposal);
}

// The order matters: credentials need sync to be suspended and a signed-in session, so the
// suspension and the restore of the stored session come first. That restore does not throw, so a
// session it could not bring back shows up as a failure of the credentials call.
QCoro::Task<APISession> LibraryRecoveryController::accountCredentials(QPointer<Controller> self, AccountKey key,
                                                                      CancellationToken cancel) {
  const std::shared_ptr<LibraryRecoverySyncController> sync = self->syncController();
  if (!sync) throw authenticationRequired();
  co_await sync->suspendForLibraryRecovery();
  ensureWanted(self, cancel);
  const std::shared_ptr<LibraryRecoveryAccount> account = self->account_;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  co_await account->restore(now);
  ensureWanted(self, cancel);
  APISession session = co_await sync->libraryRecoveryCredentials(key);
  ensureWanted(self, cancel);
  co_return session;
}

QCoro::Task<void> LibraryRecoveryController::confirmRemote(QPointer<Controller> self) {
  // The same coordinator is captured for the restore or the discard, so neither depends on what
  // the account offers by the time it runs.
  const std::shared_ptr<LibraryRecoveryCoordinator> coordinator = self->coordinator();
  if (!self->remote_ || !coordinator) {
    self->requestPresentation();
    co_return;
  }
  const LibraryRemoteRestoreProposal proposal = *self->remote_;
  self->presenting_ = true;
  const std::shared_ptr<LibraryRecoveryPresenting> presenter = self->presenter_;
  const LibraryRecoveryDialog confirmation = LibraryRecoveryDialog::confirmation(dateTime(proposal.copy.downloadedAt), true);
  QCoro::Task<LibraryRecoveryAction> shown = presenter->present(confirmation);
  const LibraryRecoveryAction action = co_await std::move(shown);
  if (!self) co_return;
  self->presenting_ = false;
  if (self->quitRequested_) co_return;
  if (action == LibraryRecoveryAction::restore) {
    self->run(text::restoring(), true, true,
              [proposal, coordinator](QPointer<Controller> self, CancellationToken cancel) {
                return restoreRemoteOperation(std::move(self), proposal, coordinator, std::move(cancel));
              });
  } else {
    // The download is discarded even when the dialog closed because the issue went away.
    self->run(text::cancelling(), false, false,
              [proposal, coordinator](QPointer<Controller> self, CancellationToken) {
                return cancelRemoteOperation(std::move(self), proposal, coordinator);
              });
  }
}

QCoro::Task<void> LibraryRecoveryController::restoreRemoteOperation(
    QPointer<Controller> self, LibraryRemoteRestoreProposal proposal,
    std::shared_ptr<LibraryRecoveryCoordinator> coordinator, CancellationToken cancel) {
  // The key is read before the proposal is moved into the consent. Credentials are obtained again
  // because the confirmation may have stayed open for any length of time since the download.
  const AccountKey key = proposal.copy.route.account;
  QCoro::Task<APISession> credentials = accountCredentials(self, key, cancel);
  const APISession session = co_await std::move(credentials);
  QPointer<NoteStore> store = self->store_;
  if (!store) throw platform::CancelledError();
  LibraryRemoteRestoreConsent consent{std::move(proposal)};
  const std::shared_ptr<LibraryRecoveryStorage> defaultStorage;
  co_await store->restoreRemoteLibrary(consent, session, coordinator, defaultStorage);
  ensureWanted(self, cancel);
}

// Takes no cancellation token, so a quit waits for the discard instead of cutting it short.
QCoro::Task<void> LibraryRecoveryController::cancelRemoteOperation(
    QPointer<Controller> self, LibraryRemoteRestoreProposal proposal,
    std::shared_ptr<LibraryRecoveryCoordinator> coordinator) {
  QPointer<NoteStore> store = self->store_;
  if (!store) throw platform::CancelledError();
  co_await store->cancelRemoteLibraryRestore(std::move(proposal), std::move(coordinator));
}

void LibraryRecoveryController::requestQuit() {
  if (quitRequested_) return;
  // Set before the dismissal, since the coroutine waiting on the dialog checks this flag when it
  // resumes.
  quitRequested_ = true;
  presenter_->dismiss();
  // Copied before the cancellation, because work that ends in response clears work_ in finishWork.
  const platform::SharedTask<> running = work_;
  if (workCancellation_) workCancellation_->cancel();
  quitWork_ = platform::SharedTask<>::start(quitSequence(this, running));
}

QCoro::Task<void> LibraryRecoveryController::quitSequence(QPointer<Controller> self, platform::SharedTask<> running) {
  if (running.isValid()) {
    try {
      co_await running;
    } catch (...) {
      // The work's own failure does not stop the quit.
    }
  }
  if (!self) co_return;
  if (const auto sync = self->syncController()) {
    co_await sync->suspendForLibraryRecovery();
    if (!self) co_return;
  }
  if (QPointer<NoteStore> store = self->store_) {
    try {
      [[maybe_unused]] const auto quiesced = co_await store->quiesceForLibraryRecovery();
    } catch (...) {
      // Quitting goes on: the quit's own flush decides what survives.
    }
    if (!self) co_return;
  }
  self->presenter_->working(std::nullopt);
  // Asked only after the work has ended and the store was quiesced, as a recovery that finished
  // meanwhile may have cleared the issue. quit_ is called in either case and receives the answer.
  const bool permit = self->hasRecoveryIssue();
  QMetaObject::invokeMethod(
      self,
      [self, permit] {
        if (!self) return;
        // Stored before quit_ runs, so that code reached from the callback already finds the
        // permission in place.
        self->permitsRecoveryQuit_ = permit;
        if (self->quit_) self->quit_(permit);
      },
      Qt::QueuedConnection);
}

}  // namespace pallimer

#include "moc_library_recovery_controller.cpp"
