/*
 * Holds the account pane's state and derives from it what the pane shows and what analytics
 * records. Setters go through publish(), which emits changed() only for a real difference, while
 * the sync state is computed on demand from the attached controller. Snapshot, profile and notice
 * feed the MCP settings and the analytics account state and error slots, and the controller's hook
 * feeds the sync slot.
 */
#include "app/account_settings/account_settings_model.h"

#include "app/account_settings/sign_in_retry_question.h"
#include "platform/async/event_loop.h"

namespace pallimer {

// mcpSettings_ reads setup.session before session_ moves it away; that order comes from the member
// declarations in the class, not from this list.
AccountSettingsModel::AccountSettingsModel(Setup setup, QObject* parent)
    : QObject(parent),
      analytics_(setup.analytics ? *setup.analytics : Analytics::shared()),
      mcpSettings_(setup.session, setup.mcpEndpoint),
      sessionSnapshot_(setup.initialSnapshot),
      profileSummary_(setup.initialProfileSummary),
      notice_(setup.initialNotice),
      isConfigurationAvailable_(setup.isConfigurationAvailable),
      initialCheck_(setup.awaitsInitialRestore ? InitialCheck::checking : InitialCheck::resolved),
      initialSyncPresentation_(setup.initialSyncPresentation),
      session_(std::move(setup.session)) {
  // A summary given at the start is the starting snapshot's account's.
  if (profileSummary_) profileAccount_ = sessionSnapshot_.account;
  if (setup.syncController) attachSyncController(std::move(setup.syncController));
  updateAnalyticsAccountState();
  // The initialisers bypass setNotice(), so the account slot starts clear even when an initial
  // notice is shown.
  analytics_.transition(Analytics::ErrorSlot::account, std::nullopt);
  syncMCPSettings();
}

AccountSettingsModel::~AccountSettingsModel() {
  if (updateTask_) updateTask_->cancel();
  cancelProfileTask();
  // The waiting sign-in gives up on a later turn, once nothing of this model is left to touch.
  if (signInRetry_) {
    platform::EventLoop::current().post([question = std::move(signInRetry_)] { question->answer(false); });
  }
}

void AccountSettingsModel::setDeleteConfirmationPresented(bool presented) {
  publish(isDeleteConfirmationPresented_, presented);
}

// Also holds canSyncNow() back: a manual sync has to wait for the first restore, a sign-in or a
// deletion to end.
bool AccountSettingsModel::isWorking() const {
  return initialCheck_ == InitialCheck::checking || isDeleting_ ||
         sessionSnapshot_.status == AccountSessionStatus::signingIn ||
         sessionSnapshot_.status == AccountSessionStatus::restoring;
}

// Narrower than isWorking(): signing in and deleting do not count as checking.
bool AccountSettingsModel::isCheckingAccount() const {
  return initialCheck_ == InitialCheck::checking || sessionSnapshot_.status == AccountSessionStatus::restoring;
}

// The order of the tests is the priority. A controller that is activating while it still has an
// earlier sync time gives syncing, and one whose activation failed gives offline or error, not
// synced. The initial presentation counts only while no controller is attached.
AccountSyncPresentation AccountSettingsModel::syncPresentation() const {
  if (!syncController_) return initialSyncPresentation_.value_or(AccountSyncPresentation::notStarted());
  const AccountSyncController& controller = *syncController_;
  if (controller.isActivating()) return AccountSyncPresentation::syncing();
  if (controller.needsOtherAccountDecision()) return AccountSyncPresentation::notStarted();
  if (controller.pausedAvailability()) return AccountSyncPresentation::unavailable();
  if (controller.activationFailed()) {
    return controller.failureIsOffline() ? AccountSyncPresentation::offline() : AccountSyncPresentation::error();
  }
  // A sync time without an activation is an earlier account's.
  if (controller.lastSyncedAt() && controller.activation()) {
    return AccountSyncPresentation::synced(*controller.lastSyncedAt());
  }
  return AccountSyncPresentation::notStarted();
}

// The two questions about other notes are tested before the presentation, so their text wins
// whatever syncPresentation() returns.
QString AccountSettingsModel::syncDetail() const {
  if (syncController_ && syncController_->needsOtherAccountDecision()) {
    return QStringLiteral("Choose whether to add this device\u2019s notes or keep them separate.");
  }
  if (syncController_ && syncController_->isOtherAccountDecisionPostponed()) {
    return QStringLiteral("These notes haven\u2019t been added to this account. Choose Sync now to decide.");
  }
  return syncPresentation().detail();
}

// An open decision blocks syncing but a postponed one does not, since syncDetail() then tells the
// user to choose Sync now to decide.
bool AccountSettingsModel::canSyncNow() const {
  return sessionSnapshot_.status == AccountSessionStatus::signedIn && syncController_ && !isWorking() &&
         !syncController_->needsOtherAccountDecision() &&
         syncPresentation().kind != AccountSyncPresentation::Kind::syncing;
}

// syncServices_ is declared before syncController_, so on destruction the model lets go of the
// controller before the services.
void AccountSettingsModel::keepSyncServices(AccountSyncServices services) { syncServices_ = std::move(services); }

// controller must not be null, as it is dereferenced at once. The previous controller loses its
// hook and connection first, because another owner may keep it alive and it would go on reporting
// here.
void AccountSettingsModel::attachSyncController(std::shared_ptr<AccountSyncController> controller) {
  if (syncController_) syncController_->presentationDidChange = nullptr;
  disconnect(syncObservation_);
  syncController_ = std::move(controller);
  syncObservation_ = connect(syncController_.get(), &AccountSyncController::changed, this, &AccountSettingsModel::changed);
  // Qt drops the signal connection when the model dies, but not this plain callback; the QPointer
  // turns a late call into nothing.
  syncController_->presentationDidChange = [self = QPointer<AccountSettingsModel>(this)] {
    if (self) self->recordSyncHealth();
  };
  // The hook covers later changes only, so the controller's present state is recorded here.
  recordSyncHealth();
  emit changed();
}

// Clears any earlier notice, so a notice meant to stay has to be set after this call.
void AccountSettingsModel::connectSession(std::shared_ptr<AccountSettingsSessionAPI> session) {
  session_ = session;
  publish(isConfigurationAvailable_, true);
  setNotice(std::nullopt);
  observe(std::move(session));
}

void AccountSettingsModel::setNotice(std::optional<AccountSettingsNotice> notice) {
  publish(notice_, notice);
  // Every assignment, also of the same notice: the front reports only a new error.
  analytics_.transition(Analytics::ErrorSlot::account, notice ? accountErrorSlot(*notice) : std::nullopt);
}

void AccountSettingsModel::awaitInitialRestore() { setInitialCheck(InitialCheck::checking); }

// Only publishes; the MCP settings and the analytics account state have their own update
// functions.
void AccountSettingsModel::setSessionSnapshot(AccountSessionSnapshot snapshot) {
  publish(sessionSnapshot_, std::move(snapshot));
}

void AccountSettingsModel::setProfileSummary(std::optional<AccountProfileSummary> summary) {
  publish(profileSummary_, std::move(summary));
}

void AccountSettingsModel::setInitialCheck(InitialCheck check) { publish(initialCheck_, check); }

// An account in a snapshot that is not signedIn, such as one still restoring, is passed on as no
// account with MCP unavailable. A missing profile also means unavailable.
void AccountSettingsModel::syncMCPSettings() {
  const bool signedIn = sessionSnapshot_.status == AccountSessionStatus::signedIn;
  mcpSettings_.update(signedIn ? sessionSnapshot_.account : std::nullopt,
                      signedIn && profileSummary_ && profileSummary_->experimentalMCPAvailable);
}

// Here an account counts whatever the status: restoring with an account records signedIn, although
// syncMCPSettings() would withhold that account.
void AccountSettingsModel::updateAnalyticsAccountState() {
  if (sessionSnapshot_.account) {
    analytics_.setAccountState(AnalyticsAccountState::signedIn);
    return;
  }
  switch (sessionSnapshot_.status) {
    case AccountSessionStatus::signedOut:
    case AccountSessionStatus::deletionInProgress:
    case AccountSessionStatus::deletionCompleted:
      analytics_.setAccountState(AnalyticsAccountState::signedOut);
      return;
    default:
      // Signing in, restoring or unavailable without an account says nothing yet.
      return;
  }
}

// Syncing leaves the slot as it was. In the run error, syncing, error the slot holds syncError
// throughout, so the retry does not look like a recovery followed by a new error. Being offline
// clears the slot like a healthy state.
void AccountSettingsModel::recordSyncHealth() {
  switch (syncPresentation().kind) {
    case AccountSyncPresentation::Kind::syncing:
      return;
    case AccountSyncPresentation::Kind::synced:
    case AccountSyncPresentation::Kind::notStarted:
    case AccountSyncPresentation::Kind::offline:
      analytics_.transition(Analytics::ErrorSlot::sync, std::nullopt);
      return;
    case AccountSyncPresentation::Kind::unavailable:
      analytics_.transition(Analytics::ErrorSlot::sync, AnalyticsError::syncUnavailable);
      return;
    case AccountSyncPresentation::Kind::error:
      analytics_.transition(Analytics::ErrorSlot::sync, AnalyticsError::syncError);
      return;
  }
}

}  // namespace pallimer

#include "moc_account_settings_model.cpp"
