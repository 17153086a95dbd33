// The headless announcement path over one defaults file and the fake web host over TLS: an upgrade
// from 1.2 to 1.3 offers the bundled release notes first and the hosted announcement after them.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTemporaryDir>

#include "app/announcements/announcement_eligibility.h"
#include "app/announcements/announcement_feed_service.h"
#include "app/announcements/public_announcement_transport.h"
#include "app/announcements/tests/feed_fixtures.h"
#include "platform/http/network_http_client.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_feed_host.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::awaitBlocking;
using testing::feedJSON;
using testing::RecordJSON;

TEST(AnnouncementsEndToEnd, AnUpgradeShowsItsReleaseNotesThenTheHostedAnnouncement) {
  platform::testing::coreApplication();
  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath("defaults.ini"));
  platform::testing::FakeFeedHost host;
  host.serve(feedJSON({
      RecordJSON("notes-1.3").withText("title", "Shadowed by the bundled id"),
      RecordJSON("hosted-news").withText("min_version", "1.3"),
  }));
  platform::testing::FakeClock steady;
  platform::NetworkHttpClient client(
      steady, QSslCertificate::fromData(QByteArray::fromStdString(host.authority().certificatePem())));
  auto transport = std::make_shared<PublicAnnouncementTransport>(host.feedURL(), client);
  std::chrono::system_clock::time_point now = std::chrono::sys_days(std::chrono::year(2025) / 6 / 1);
  const auto clock = [&now] { return now; };
  const QString feedNamespace = "com.glimmerfold.Pallimer.regular";

  const AnnouncementFeed bundled = AnnouncementFeed::decode(feedJSON({
      RecordJSON::releaseNotes("notes-1.3", "1.3.0"),
      RecordJSON::releaseNotes("notes-1.2", "1.2"),
  }));
  {
    AnnouncementReleaseState previousLaunch(defaults, "com.glimmerfold.Pallimer", "regular");
    previousLaunch.observe("1.2", bundled.currentRelease(AnnouncementPlatform::mac, "1.2"), false);
  }
  AnnouncementReleaseState state(defaults, "com.glimmerfold.Pallimer", "regular");
  state.observe("1.3", bundled.currentRelease(AnnouncementPlatform::mac, "1.3"), false);

  AnnouncementFeedService service(transport, defaults, feedNamespace, clock);
  const std::optional<AnnouncementFeed> hosted = awaitBlocking(service.refresh());
  ASSERT_TRUE(hosted.has_value());
  auto choose = [&](const std::optional<AnnouncementFeed>& remote) {
    const auto item = AnnouncementEligibility::automatic(bundled, remote, state, AnnouncementPlatform::mac, "1.3",
                                                         AnnouncementMoment::from(now), AnnouncementAudienceContext{});
    return item ? std::optional(item->id) : std::nullopt;
  };
  EXPECT_EQ(choose(hosted), "notes-1.3");
  state.acknowledge(*bundled.currentRelease(AnnouncementPlatform::mac, "1.3"),
                    AnnouncementReleaseState::Acknowledgement::dismissed);
  EXPECT_EQ(choose(hosted), "hosted-news");
  EXPECT_EQ(host.feedRequests(), 1u);

  // The next launch: the cache answers at once, and the throttle starts afresh.
  now += 60s;
  AnnouncementFeedService relaunched(transport, defaults, feedNamespace, clock);
  EXPECT_EQ(relaunched.cached(), hosted);
  EXPECT_EQ(host.feedRequests(), 1u);
  EXPECT_EQ(awaitBlocking(relaunched.refresh()), hosted);
  EXPECT_EQ(host.feedRequests(), 2u);
  EXPECT_EQ(AnnouncementReleaseState(defaults, "com.glimmerfold.Pallimer", "regular").pendingReleaseID(), std::nullopt);
}

}  // namespace
}  // namespace pallimer
