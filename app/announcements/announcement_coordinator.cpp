#include "app/announcements/announcement_coordinator.h"

#include "app/announcements/announcement_eligibility.h"
#include "platform/async/next_turn.h"
#include "platform/async/shared_task.h"
#include "platform/async/work_before_exit.h"

namespace pallimer {
namespace {

AnalyticsAnnouncementKind analyticsKind(Announcement::Kind kind) {
  return kind == Announcement::Kind::releaseNotes ? AnalyticsAnnouncementKind::releaseNotes
                                                  : AnalyticsAnnouncementKind::announcement;
}

}  // namespace

AnnouncementAnalyticsPresentation::AnnouncementAnalyticsPresentation(const Announcement& item,
                                                                     AnalyticsAnnouncementTrigger trigger,
                                                                     Analytics& analytics)
    : analytics(analytics), id(item.id) {
  analytics.record(AnalyticsEvent::announcementShown(analyticsKind(item.kind), trigger, id));
}

AnnouncementCoordinator::AnnouncementCoordinator(AnnouncementFeed bundled, std::shared_ptr<AnnouncementReleaseState> state,
                                                 std::shared_ptr<AnnouncementFeedService> feed,
                                                 AnnouncementPlatform platform, std::optional<std::string> version,
                                                 platform::Clock& clock, WallClock now, Analytics* analytics,
                                                 QObject* parent)
    : QObject(parent),
      analytics_(analytics ? *analytics : Analytics::shared()),
      bundled_(std::move(bundled)),
      state_(std::move(state)),
      platform_(platform),
      version_(std::move(version)),
      feed_(std::move(feed)),
      clock_(clock),
      now_(std::move(now)) {}

AnnouncementCoordinator::~AnnouncementCoordinator() {
  // Drops the polling timer at once; the task itself ends on its next check.
  if (pollCancellation_) pollCancellation_->cancel();
  // The fetch would outlive the HTTP client it runs on: it ends as a failed one.
  feed_->cancelRefresh();
}

QCoro::Task<AnnouncementAudienceContext> AnnouncementCoordinator::emptyAudience() {
  co_return AnnouncementAudienceContext{};
}

void AnnouncementCoordinator::activate() {
  if (active) return;
  active = true;
  // `active` stays set either way: only the lifecycle's clearing lets a later activation open one.
  if (automaticPresented_ || presented_) return;

  const QUuid opportunity = QUuid::createUuid();
  opportunity_ = opportunity;
  feedFinished_ = false;
  profileStarted_ = false;
  profileFinished_ = false;
  audience_ = AnnouncementAudienceContext{};

  platform::SharedTask<>::start(runFeed(this, opportunity, feed_));
  if (pollCancellation_) pollCancellation_->cancel();
  // Stored before the task starts: its first pass may already end the opportunity.
  pollCancellation_.emplace();
  platform::SharedTask<>::start(runPolling(this, opportunity, pollCancellation_->token()));
}

void AnnouncementCoordinator::invalidateOpportunity() {
  opportunity_.reset();
  if (pollCancellation_) pollCancellation_->cancel();
  pollCancellation_.reset();
}

QCoro::Task<void> AnnouncementCoordinator::runFeed(QPointer<AnnouncementCoordinator> self, QUuid opportunity,
                                                   std::shared_ptr<AnnouncementFeedService> feed) {
  // What the fetch runs on is the application's until it ends: the application waits for it.
  const platform::WorkBeforeExit::Hold running = platform::WorkBeforeExit::hold();
  // The cache is in memory: it answers without a wait.
  self->remote_ = feed->cached();
  QCoro::Task<std::optional<AnnouncementFeed>> refreshing = feed->refresh();
  std::optional<AnnouncementFeed> refreshed = co_await std::move(refreshing);
  if (!self || self->opportunity_ != opportunity) co_return;
  self->remote_ = std::move(refreshed);
  self->feedFinished_ = true;
  self->evaluate(opportunity);
}

QCoro::Task<void> AnnouncementCoordinator::runPolling(QPointer<AnnouncementCoordinator> self, QUuid opportunity,
                                                      platform::CancellationToken token) {
  for (int pass = 0; pass < kMaximumPasses; ++pass) {
    if (!self || self->opportunity_ != opportunity || token.isCancelled()) co_return;
    self->evaluate(opportunity);
    if (!self) co_return;
    QCoro::Task<void> sleeping = platform::sleep(self->clock_, kPollInterval, token);
    try {
      co_await std::move(sleeping);
    } catch (const platform::CancelledError&) {
      // The check at the top of the next pass ends the task.
    }
  }
  // A newer opportunity is left to its own polling.
  if (self && self->opportunity_ == opportunity) self->invalidateOpportunity();
}

QCoro::Task<void> AnnouncementCoordinator::runProfile(QPointer<AnnouncementCoordinator> self, QUuid opportunity,
                                                      std::optional<AccountKey> identity) {
  // Never inside the evaluation pass that starts it: a quick answer would evaluate within it.
  co_await platform::NextTurn{};
  if (!self || self->opportunity_ != opportunity) co_return;
  // A copy keeps the closure, and what its coroutine refers to, alive across the wait.
  const std::function<QCoro::Task<AnnouncementAudienceContext>()> refresh = self->refreshAudience;
  QCoro::Task<AnnouncementAudienceContext> refreshing = refresh();
  const AnnouncementAudienceContext audience = co_await std::move(refreshing);
  // Facts gathered for another account, or for an ended opportunity, are dropped.
  if (!self || self->opportunity_ != opportunity || self->currentIdentity() != identity) co_return;
  self->audience_ = audience;
  self->profileFinished_ = true;
  self->evaluate(opportunity);
}

void AnnouncementCoordinator::evaluate(const std::optional<QUuid>& requested) {
  if (!opportunity_ || (requested && *requested != *opportunity_)) return;
  if (automaticPresented_ || presented_) return;

  const std::optional<bool> safe = nativeSafe();
  if (!safe) return;
  if (!*safe || blocked()) {
    invalidateOpportunity();
    return;
  }
  if (!ready()) return;

  if (!profileStarted_) {
    profileStarted_ = true;
    opportunityIdentity_ = currentIdentity();
    platform::SharedTask<>::start(runProfile(this, *opportunity_, opportunityIdentity_));
  }

  // The pending release notes need neither the hosted feed nor the profile.
  const AnnouncementAudienceContext audience = audience_;
  if (const std::optional<Announcement> release = AnnouncementEligibility::pendingRelease(
          bundled_, *state_, platform_, version_, AnnouncementMoment::from(now_()), audience)) {
    presentAutomatically(*release);
    return;
  }

  // With a cached feed in hand the pass does not wait for the refresh.
  if (!profileFinished_ || (!remote_ && !feedFinished_)) return;
  const std::optional<Announcement> item = AnnouncementEligibility::automatic(
      bundled_, remote_, *state_, platform_, version_, AnnouncementMoment::from(now_()), audience_);
  if (item) presentAutomatically(*item);
}

void AnnouncementCoordinator::presentAutomatically(const Announcement& item) {
  if (item.audience.kind != Announcement::Audience::Kind::all && !audienceIsCurrent(audience_)) {
    invalidateOpportunity();
    return;
  }
  present(item, true);
}

bool AnnouncementCoordinator::present(const Announcement& item, bool automatic) {
  presented_ = item;
  presentedIdentity_ = currentIdentity();
  acknowledgedPresentation_ = false;
  if (!show(item, automatic)) {
    presented_.reset();
    presentedIdentity_.reset();
    return false;
  }
  analyticsPresentation_.emplace(
      item, automatic ? AnalyticsAnnouncementTrigger::automatic : AnalyticsAnnouncementTrigger::manual, analytics_);
  if (automatic) automaticPresented_ = true;
  invalidateOpportunity();
  return true;
}

void AnnouncementCoordinator::attemptManual() {
  if (!manualRequested || presented_) return;
  // A manual request ignores the seen set, the pending release, dates, versions and the audience.
  const std::optional<Announcement> release = bundled_.currentRelease(platform_, version_);
  if (!release) return;
  if (present(*release, false)) {
    manualRequested = false;
    return;
  }
  // A window that cannot tell yet gets the request again on the host's next attempt.
  if (nativeSafe().has_value()) manualRequested = false;
}

void AnnouncementCoordinator::acknowledge(const Announcement& item, AnnouncementReleaseState::Acknowledgement how) {
  if (presented_ && presented_->id == item.id && analyticsPresentation_ && !analyticsPresentation_->responded) {
    analyticsPresentation_->responded = true;
    const AnalyticsAnnouncementID& id = analyticsPresentation_->id;
    analytics_.record(how == AnnouncementReleaseState::Acknowledgement::callToAction
                          ? AnalyticsEvent::announcementCTATapped(id)
                          : AnalyticsEvent::announcementDismissed(id));
  }
  state_->acknowledge(item, how);
}

void AnnouncementCoordinator::didDismiss(AnnouncementReleaseState::Acknowledgement how) {
  if (!presented_) return;
  if (!acknowledgedPresentation_) {
    const Announcement item = *presented_;
    acknowledge(item, how);
    acknowledgedPresentation_ = true;
  }
  presented_.reset();
  presentedIdentity_.reset();
  analyticsPresentation_.reset();
}

void AnnouncementCoordinator::contextChanged(const std::optional<AccountKey>& identity, bool isStable) {
  if (profileStarted_ && opportunityIdentity_ != identity) invalidateOpportunity();
  if (!presented_ || presented_->audience.kind == Announcement::Audience::Kind::all) return;
  if (presentedIdentity_ == identity && isStable) return;
  // Closed unacknowledged: the item stays unseen, and the host's later dismissal finds nothing.
  presented_.reset();
  presentedIdentity_.reset();
  analyticsPresentation_.reset();
  close();
  invalidateOpportunity();
}

}  // namespace pallimer

#include "moc_announcement_coordinator.cpp"
