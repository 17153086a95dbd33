// When the release notes of the running version, or an announcement from the hosted feed, appear
// as a sheet on the notes window, and the bookkeeping of the one item on screen. It draws nothing:
// the notes window's lifecycle opens and ends presentation opportunities and reports account
// changes; the window's host shows and closes the sheet and reports how it was closed. Both reach
// the coordinator through its operations and the closures they install.
//
// Each activation opens one automatic opportunity: for about ten seconds (200 passes, 50 ms apart
// on the injected monotonic clock) every pass asks the gates and chooses an item, while a feed task
// loads the cached, then the refreshed feed and a profile task gathers the audience. Showing an
// item, or a gate that refuses outright, ends the opportunity; after one automatic presentation no
// opportunity opens again in this run. A manual request shows the running version's release notes
// at any time. Tasks hold the coordinator by QPointer and the opportunity's id, and re-check both
// after every wait; results of an ended opportunity are dropped. Main thread; nothing fails aloud.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include "app/analytics/analytics.h"
#include "app/analytics/analytics_event.h"
#include "app/announcements/announcement.h"
#include "app/announcements/announcement_audience_context.h"
#include "app/announcements/announcement_feed.h"
#include "app/announcements/announcement_environment.h"
#include "app/announcements/announcement_feed_service.h"
#include "app/announcements/announcement_release_state.h"
#include "app/library_backup/account_key.h"
#include "platform/async/clock.h"

namespace pallimer {

// The analytics record of one presentation: creating it records "Announcement.shown"; the first
// response recorded through it sets `responded`.
class AnnouncementAnalyticsPresentation {
 public:
  AnnouncementAnalyticsPresentation(const Announcement& item, AnalyticsAnnouncementTrigger trigger,
                                    Analytics& analytics);

  Analytics& analytics;
  const AnalyticsAnnouncementID id;
  bool responded = false;
};

class AnnouncementCoordinator : public QObject {
  Q_OBJECT
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::chrono::milliseconds kPollInterval{50};
  static constexpr int kMaximumPasses = 200;

  // analytics none: the shared front. The clock times the polling and must outlive the coordinator.
  AnnouncementCoordinator(AnnouncementFeed bundled, std::shared_ptr<AnnouncementReleaseState> state,
                          std::shared_ptr<AnnouncementFeedService> feed, AnnouncementPlatform platform,
                          std::optional<std::string> version, platform::Clock& clock,
                          WallClock now = std::chrono::system_clock::now, Analytics* analytics = nullptr,
                          QObject* parent = nullptr);
  ~AnnouncementCoordinator() override;

  // The application's coordinator: its release notes (the empty feed when they do not load), the
  // release state under the bundle's identifier, the hosted feed's service, the running version
  // (a " Preview" suffix dropped when what precedes it parses), and the release state told that
  // version. Never fails. Everything the environment refers to must outlive the coordinator.
  static std::unique_ptr<AnnouncementCoordinator> make(const AnnouncementEnvironment& environment);

  const AnnouncementFeed& bundled() const { return bundled_; }
  AnnouncementReleaseState& state() const { return *state_; }
  AnnouncementPlatform platform() const { return platform_; }
  const std::optional<std::string>& version() const { return version_; }
  bool automaticPresented() const { return automaticPresented_; }
  const std::optional<Announcement>& presented() const { return presented_; }
  // The open opportunity; none when no opportunity is open.
  const std::optional<QUuid>& opportunity() const { return opportunity_; }

  // Cleared by the lifecycle, always together with invalidateOpportunity().
  bool active = false;
  // A user's request for the running version's release notes waits to be served.
  bool manualRequested = false;

  // Installed by the lifecycle: the window and its models are ready now (false: not yet).
  std::function<bool()> ready = [] { return false; };
  // Something the user does forbids an automatic presentation in this opportunity.
  std::function<bool()> blocked = [] { return false; };
  // The signed-in account; none when signed out.
  std::function<std::optional<AccountKey>()> currentIdentity = [] { return std::optional<AccountKey>(); };
  // Fresh audience facts, gathered on the main thread.
  std::function<QCoro::Task<AnnouncementAudienceContext>()> refreshAudience = emptyAudience;
  // Whether audience facts still match the account's current evidence.
  std::function<bool(const AnnouncementAudienceContext&)> audienceIsCurrent = [](const auto&) { return true; };
  // Installed by the window's host: whether the window can take a sheet now (none: cannot tell yet).
  std::function<std::optional<bool>()> nativeSafe = [] { return std::optional<bool>(); };
  // Puts the item's sheet on screen (the flag: automatic); false when it cannot.
  std::function<bool(const Announcement&, bool)> show = [](const Announcement&, bool) { return false; };
  // Takes the sheet off screen.
  std::function<void()> close = [] {};

  // Opens an automatic opportunity unless `active` is already set.
  void activate();
  // Ends the open opportunity and cancels its polling.
  void invalidateOpportunity();
  // One evaluation pass of the given opportunity (none: whichever is open).
  void evaluate(const std::optional<QUuid>& opportunity);
  // Asks the host to show the item; whether it was shown.
  bool present(const Announcement& item, bool automatic);
  // Shows the running version's release notes while a manual request is pending.
  void attemptManual();
  // Records the user's response to the item (once per presentation) and marks it seen.
  void acknowledge(const Announcement& item, AnnouncementReleaseState::Acknowledgement how);
  // The host reports the sheet gone and how it was closed.
  void didDismiss(AnnouncementReleaseState::Acknowledgement how);
  // The lifecycle reports the signed-in account (none: signed out); isStable false while the
  // session is still changing.
  void contextChanged(const std::optional<AccountKey>& identity, bool isStable);

 private:
  static QCoro::Task<void> runFeed(QPointer<AnnouncementCoordinator> self, QUuid opportunity,
                                   std::shared_ptr<AnnouncementFeedService> feed);
  static QCoro::Task<void> runPolling(QPointer<AnnouncementCoordinator> self, QUuid opportunity,
                                      platform::CancellationToken token);
  static QCoro::Task<void> runProfile(QPointer<AnnouncementCoordinator> self, QUuid opportunity,
                                      std::optional<AccountKey> identity);
  static QCoro::Task<AnnouncementAudienceContext> emptyAudience();
  // The last gate before an automatic presentation: an audience-bound item needs current facts.
  void presentAutomatically(const Announcement& item);

  Analytics& analytics_;
  std::optional<AnnouncementAnalyticsPresentation> analyticsPresentation_;
  const AnnouncementFeed bundled_;
  const std::shared_ptr<AnnouncementReleaseState> state_;
  const AnnouncementPlatform platform_;
  const std::optional<std::string> version_;
  const std::shared_ptr<AnnouncementFeedService> feed_;
  platform::Clock& clock_;
  const WallClock now_;
  std::optional<QUuid> opportunity_;
  std::optional<platform::CancellationSource> pollCancellation_;
  std::optional<AnnouncementFeed> remote_;
  bool feedFinished_ = false;
  bool profileStarted_ = false;
  bool profileFinished_ = false;
  std::optional<AccountKey> opportunityIdentity_;
  AnnouncementAudienceContext audience_;
  bool automaticPresented_ = false;
  std::optional<Announcement> presented_;
  std::optional<AccountKey> presentedIdentity_;
  bool acknowledgedPresentation_ = false;
};

}  // namespace pallimer
