// The account facts announcements are matched against, and whether facts gathered earlier still
// hold. The session's evidence is read under its own lock, never waiting for the session.
#include "app/account_settings/account_settings_model.h"

namespace pallimer {
namespace {

// Being signed out counts as known only after a sign-out or a completed deletion. A restoring
// session leaves signedOutIsKnown false, because an account may still come back.
AnnouncementAudienceContext notSignedIn(AccountSessionStatus status) {
  AnnouncementAudienceContext context;
  context.signedOutIsKnown =
      status == AccountSessionStatus::signedOut || status == AccountSessionStatus::deletionCompleted;
  return context;
}

// The answer for a signed-in account whose profile could not be confirmed. It does not set
// profileIsFresh; only the last step of announcementAudience() does.
AnnouncementAudienceContext signedInUnconfirmed() {
  AnnouncementAudienceContext context;
  context.signedIn = true;
  context.signedOutIsKnown = true;
  return context;
}

}  // namespace

// Works on copies of the snapshot, the account and the session, and touches no member after the
// await, so the model may change or go away while the profile loads.
QCoro::Task<AnnouncementAudienceContext> AccountSettingsModel::announcementAudience() {
  const AccountSessionSnapshot snapshot = sessionSnapshot_;
  if (snapshot.status != AccountSessionStatus::signedIn || !snapshot.account || !session_) {
    co_return notSignedIn(snapshot.status);
  }
  const AccountKey account = *snapshot.account;
  const std::shared_ptr<AccountSettingsSessionAPI> session = session_;
  std::optional<AccountProfile> profile;
  // Any failure, a cancellation included, just leaves the profile empty and ends in the
  // unconfirmed answer; callers get no exception from the fetch.
  try {
    QCoro::Task<AccountProfile> loading = session->profile(platform::CancellationToken());
    const AccountProfile loaded = co_await std::move(loading);
    profile = loaded;
  } catch (...) {
  }
  if (!profile) co_return signedInUnconfirmed();

  // Fresh only when the profile just fetched is what the session published as its evidence.
  const AccountAnnouncementEvidence::Value evidence = session->announcementEvidence();
  const AccountProfileSummary fetched(*profile);
  const AccountSessionSnapshot& published = evidence.snapshot;
  // The account captured before the fetch must still be the published one. If the session moved
  // from account A to B meanwhile, A's profile arrives but the published account is B, so the
  // result stays unconfirmed. The digests must match too, since another publication may have
  // replaced this one.
  if (published.status != AccountSessionStatus::signedIn || published.account != account ||
      profile->userID != QString::fromStdString(account.userID) || !published.profileSummary ||
      *published.profileSummary != fetched) {
    co_return signedInUnconfirmed();
  }
  AnnouncementAudienceContext context = signedInUnconfirmed();
  context.registeredPlatforms = fetched.registeredPlatforms;
  context.platformsComplete = profile->platformsComplete;
  context.profileIsFresh = true;
  // Ties the context to this exact evidence, so announcementEvidenceIsCurrent() can later tell
  // whether anything was replaced since.
  context.evidenceRevision = evidence.revision;
  co_return context;
}

bool AccountSettingsModel::announcementEvidenceIsCurrent(const AnnouncementAudienceContext& context) const {
  if (!session_) {
    // With no session there is no evidence to compare, so only a signed-out context can hold. A
    // completed deletion does not count here, unlike in the last check below.
    return !context.signedIn && context.signedOutIsKnown && sessionSnapshot_.status == AccountSessionStatus::signedOut;
  }
  const AccountAnnouncementEvidence::Value evidence = session_->announcementEvidence();
  const AccountSessionStatus status = evidence.snapshot.status;
  if (context.signedIn) {
    // The revision must be equal, not merely the account: a context taken at revision 7 no longer
    // holds at revision 8, even for the same account.
    return context.profileIsFresh && context.evidenceRevision == evidence.revision &&
           status == AccountSessionStatus::signedIn && evidence.snapshot.profileSummary.has_value();
  }
  return context.signedOutIsKnown &&
         (status == AccountSessionStatus::signedOut || status == AccountSessionStatus::deletionCompleted);
}

}  // namespace pallimer
