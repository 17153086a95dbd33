// A coordinator with closure fakes on a fake clock: a real feed service over a scripted transport,
// the release state in temporary defaults, and a recording analytics front. The running version is
// 1.3; the application's feed carries the release notes of 1.2 and 1.3.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/analytics/recording_analytics_sink.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/announcements/tests/feed_fixtures.h"
#include "app/announcements/tests/scripted_feed_transport.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"

namespace pallimer::testing {

using namespace std::chrono_literals;
using Acknowledgement = AnnouncementReleaseState::Acknowledgement;

inline const AccountKey kAlice{"production", "alice"};
inline const AccountKey kBob{"production", "bob"};

// Facts of a signed-in account whose profile is current and has devices on mac only.
inline AnnouncementAudienceContext signedInAudience() {
  AnnouncementAudienceContext audience;
  audience.signedIn = true;
  audience.profileIsFresh = true;
  audience.platformsComplete = true;
  audience.registeredPlatforms = {AnnouncementPlatform::mac};
  return audience;
}

inline RecordJSON releaseNotes13() { return RecordJSON::releaseNotes("notes-1.3", "1.3"); }

class CoordinatorFixture : public ::testing::Test {
 public:
  struct Show {
    std::string id;
    bool automatic;
    bool operator==(const Show&) const = default;
  };

  CoordinatorFixture() { platform::testing::coreApplication(); }
  ~CoordinatorFixture() override {
    coordinator.reset();
    // Lets fetches and profile refreshes still out finish, so that their tasks end.
    clock.advance(std::chrono::hours(1));
    drain();
  }

  // The application's feed with the given release notes of 1.3 (and those of 1.2).
  void setBundled(const RecordJSON& release = releaseNotes13()) {
    bundled = AnnouncementFeed::decode(feedJSON({RecordJSON::releaseNotes("notes-1.2", "1.2"), release}));
  }
  // An upgrade from 1.2 to 1.3 left the 1.3 release notes pending.
  void upgradeTo13() {
    state->observe("1.2", bundled.currentRelease(AnnouncementPlatform::mac, "1.2"), false);
    state->observe("1.3", bundled.currentRelease(AnnouncementPlatform::mac, "1.3"), false);
  }
  // The hosted feed that the next fetch answers with.
  void host(const std::vector<RecordJSON>& records) { transport->body = QByteArray::fromStdString(feedJSON(records)); }
  // A feed fetched earlier and cached; the next refresh fetches again (it is past the throttle).
  void cacheHosted(const std::vector<RecordJSON>& records) {
    host(records);
    QCoro::Task<std::optional<AnnouncementFeed>> refreshing = feed->refresh();
    clock.advance(transport->delay);
    platform::testing::awaitBlocking(std::move(refreshing));
    wall += AnnouncementFeedService::kMinimumFetchInterval + 1s;
  }

  AnnouncementCoordinator& make(std::optional<std::string> version = "1.3") {
    coordinator = std::make_unique<AnnouncementCoordinator>(bundled, state, feed, AnnouncementPlatform::mac,
                                                            std::move(version), clock, [this] { return wall; },
                                                            &recording.front);
    AnnouncementCoordinator& c = *coordinator;
    c.ready = [this] { return isReady; };
    c.blocked = [this] { return isBlocked; };
    c.nativeSafe = [this] {
      ++safetyChecks;
      return safe;
    };
    c.currentIdentity = [this] { return identity; };
    c.refreshAudience = [this]() -> QCoro::Task<AnnouncementAudienceContext> {
      ++profileRequests;
      const AnnouncementAudienceContext answer = profileAnswer;
      if (profileDelay > 0ms) {
        QCoro::Task<void> waiting = platform::sleep(clock, profileDelay, platform::CancellationToken());
        co_await std::move(waiting);
      } else {
        co_await platform::NextTurn{};
      }
      co_return answer;
    };
    c.audienceIsCurrent = [this](const AnnouncementAudienceContext&) { return audienceCurrent; };
    c.show = [this](const Announcement& item, bool automatic) {
      shows.push_back({item.id, automatic});
      return showAnswer;
    };
    c.close = [this] { ++closes; };
    return c;
  }

  // Fetches and profile refreshes answer on the event loop, so that only the coordinator's own
  // timers run on the clock.
  void answerWithoutTimers() {
    transport->clock = nullptr;
    profileDelay = 0ms;
  }
  // Runs what the event loop holds (task starts, finished fetches).
  void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Lets polling passes go by, 50 ms each.
  void passes(int count) {
    for (int i = 0; i < count; ++i) {
      clock.advance(AnnouncementCoordinator::kPollInterval);
      drain();
    }
  }
  // An activation, and the task starts it posts.
  void open() {
    coordinator->activate();
    drain();
  }
  // The coordinator is told the window and the application left the active state.
  void deactivate() {
    coordinator->active = false;
    coordinator->invalidateOpportunity();
    drain();
  }

  const std::vector<AnalyticsEvent>& events() const { return recording.sink->events; }
  static AnalyticsEvent shown(const std::string& id, AnalyticsAnnouncementKind kind,
                              AnalyticsAnnouncementTrigger trigger) {
    return AnalyticsEvent::announcementShown(kind, trigger, AnalyticsAnnouncementID(id));
  }

  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  platform::testing::FakeClock clock;
  std::chrono::system_clock::time_point wall = std::chrono::sys_days(std::chrono::year{2026} / 6 / 1) + 12h;
  RecordingAnalytics recording;
  std::shared_ptr<ScriptedTransport> transport = [this] {
    auto scripted = std::make_shared<ScriptedTransport>();
    scripted->clock = &clock;
    scripted->delay = 1s;
    scripted->body = QByteArray::fromStdString(feedJSON({}));
    return scripted;
  }();
  std::shared_ptr<AnnouncementFeedService> feed = std::make_shared<AnnouncementFeedService>(
      transport, defaults, QStringLiteral("com.glimmerfold.Pallimer.regular"), [this] { return wall; });
  std::shared_ptr<AnnouncementReleaseState> state =
      std::make_shared<AnnouncementReleaseState>(defaults, QStringLiteral("test"), QStringLiteral("regular"));
  AnnouncementFeed bundled =
      AnnouncementFeed::decode(feedJSON({RecordJSON::releaseNotes("notes-1.2", "1.2"), releaseNotes13()}));
  std::unique_ptr<AnnouncementCoordinator> coordinator;

  // What the closures answer, and what they saw.
  bool isReady = true;
  bool isBlocked = false;
  std::optional<bool> safe = true;
  std::optional<AccountKey> identity;
  AnnouncementAudienceContext profileAnswer;
  std::chrono::milliseconds profileDelay = 100ms;
  bool audienceCurrent = true;
  bool showAnswer = true;
  int safetyChecks = 0;
  int profileRequests = 0;
  int closes = 0;
  std::vector<Show> shows;
};

}  // namespace pallimer::testing
