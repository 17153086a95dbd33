/*
 * Turns the state of the account settings model into the plain values the account pane shows:
 * texts, flags for what is visible and flags for what is enabled. `of` first gathers the session
 * status and whether an account counts as present into Facts, which the text helpers share. The
 * sign-in and retry flags are worked out before the state message, which depends on both. Nothing
 * is kept between calls, so the content has to be built again when the model changes.
 */
#include "ui/settings/account_pane_content.h"

namespace pallimer {
namespace {

using Status = AccountSessionStatus;

struct Facts {
  const AccountSettingsModel& model;
  Status snapshot;
  bool hasAccount;
};

// The first match wins, so work under way hides the session's own status, and a failed first check
// reads "Account unavailable" even with an account present.
QString statusText(const Facts& facts) {
  const AccountSettingsModel& model = facts.model;
  if (model.isDeleting()) return QStringLiteral(u"Deleting account…");
  if (model.isCheckingAccount()) return QStringLiteral(u"Checking account…");
  if (model.initialCheck() == InitialCheck::failed) return QStringLiteral("Account unavailable");
  if (facts.snapshot == Status::signingIn) return QStringLiteral(u"Signing in…");
  if (facts.snapshot == Status::deletionCompleted) return QStringLiteral("Deleted");
  if (facts.snapshot == Status::deletionInProgress) return QStringLiteral("Deletion in progress");
  if (facts.hasAccount) return QStringLiteral("Connected");
  return QStringLiteral("Not signed in");
}

QString workingText(const Facts& facts) {
  if (facts.model.isDeleting()) return QStringLiteral(u"Deleting account…");
  if (facts.snapshot == Status::signingIn) return QStringLiteral(u"Signing in…");
  // Also the text for any other work, such as a profile refresh. It is filled in when nothing runs
  // too; `busy` tells whether something does.
  return QStringLiteral(u"Checking account…");
}

std::optional<QString> stateText(const Facts& facts, bool showsSignIn, bool canRetry) {
  if (facts.snapshot == Status::deletionInProgress) {
    return QStringLiteral("Account deletion is in progress. Your notes on this computer are still here.");
  }
  // Must stand before the test below: after a deletion sign-in may be offered again, and
  // `showsSignIn` would then suppress this message.
  if (facts.snapshot == Status::deletionCompleted) {
    return QStringLiteral("Account deleted. Your notes on this computer are still here.");
  }
  if (facts.hasAccount || showsSignIn || canRetry) return std::nullopt;
  if (!facts.model.isConfigurationAvailable()) return QStringLiteral("Account sign-in is unavailable.");
  return std::nullopt;
}

QString devicesText(const std::optional<AccountProfileSummary>& summary) {
  // No summary is not the same as no devices: a count of 0 gives "0 devices".
  if (!summary) return QStringLiteral("Not available");
  if (summary->deviceCount == 1) return QStringLiteral("1 device");
  return QString::number(summary->deviceCount) + QStringLiteral(" devices");
}

QString badgeText(const AccountSyncPresentation& presentation) {
  switch (presentation.kind) {
    case AccountSyncPresentation::Kind::synced: return QStringLiteral("Synced");
    case AccountSyncPresentation::Kind::notStarted: return QStringLiteral("Not started");
    case AccountSyncPresentation::Kind::syncing: return QStringLiteral("Syncing");
    case AccountSyncPresentation::Kind::offline: return QStringLiteral("Offline");
    case AccountSyncPresentation::Kind::unavailable: return QStringLiteral("Paused");
    case AccountSyncPresentation::Kind::error: return QStringLiteral("Error");
  }
  // Reached only by a value outside the cases above. With no default case, a compiler can warn
  // when a new kind is left out.
  return {};
}

}  // namespace

AccountPaneContent AccountPaneContent::of(const AccountSettingsModel& model) {
  const AccountSessionSnapshot& snapshot = model.sessionSnapshot();
  // An account left in the snapshot does not count once the session is signed out or its deletion
  // is complete.
  const Facts facts{model, snapshot.status,
                    snapshot.account.has_value() && snapshot.status != Status::signedOut &&
                        snapshot.status != Status::deletionCompleted};
  const bool checking = model.isCheckingAccount();
  const bool failedCheck = model.initialCheck() == InitialCheck::failed;
  const bool deletionPending = facts.snapshot == Status::deletionInProgress;

  AccountPaneContent content;
  content.status = statusText(facts);
  // While the sign-in retry question waits for an answer the pane is not busy, even if the model
  // reports work.
  content.busy = (model.isWorking() || model.isRefreshingProfile()) && !model.isConfirmingSignInRetry();
  content.workingMessage = workingText(facts);

  content.detailsShown = facts.hasAccount && !deletionPending;
  content.devices = devicesText(model.profileSummary());
  content.syncBadge = badgeText(model.syncPresentation());
  content.syncDetail = model.syncDetail();

  content.showsSignIn = !facts.hasAccount && !deletionPending && !checking && !failedCheck &&
                        model.isConfigurationAvailable();
  // Never together with sign-in: that needs a check that has not failed, this one that has.
  content.canRetry = !facts.hasAccount && !deletionPending && !content.showsSignIn && failedCheck && !checking;
  content.stateMessage = stateText(facts, content.showsSignIn, content.canRetry);
  if (model.notice()) content.notice = message(*model.notice());
  content.asksSignInRetry = model.isConfirmingSignInRetry();
  content.signingIn = facts.snapshot == Status::signingIn;
  content.hasActions = content.asksSignInRetry || content.signingIn || content.canRetry || content.detailsShown;

  content.signInEnabled = !model.isWorking();
  content.syncNowEnabled = model.canSyncNow();
  content.refreshEnabled = !model.isWorking() && !model.isRefreshingProfile();
  content.signOutEnabled = !model.isWorking();

  content.asksDeleteConfirmation = model.isDeleteConfirmationPresented();
  const AccountSyncController* controller = model.syncController();
  // Without a sync controller there is no question to ask.
  content.asksAboutOtherAccountNotes = controller && controller->needsOtherAccountDecision();
  return content;
}

}  // namespace pallimer
