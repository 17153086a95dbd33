// The application's coordinator as make() puts it together from the bundle's values, the release
// notes file, the defaults and the HTTP client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "app/analytics/recording_analytics_sink.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/announcements/tests/feed_fixtures.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/recording_http_client.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace {

// The release state is keyed by this identifier when the bundle names none. Tests that leave
// CFBundleIdentifier out need it to find the entry that make() wrote, so it has to equal the
// application's own fallback. The feed cache key checked in the last test spells out the same
// text.
const QString kDefaultIdentifier = QStringLiteral("com.glimmerfold.Pallimer");

class AnnouncementAssemblyTest : public ::testing::Test {
 protected:
  // The application object comes first because the destructor hands over posted events through it.
  // The file holds notes for both 2.0 and 2.1, so a launch of 2.1 after 2.0 has one older and one
  // current release to tell apart.
  AnnouncementAssemblyTest() {
    platform::testing::coreApplication();
    write(releaseNotesPath, feedJSON({RecordJSON::releaseNotes("notes-2.0", "2.0"), RecordJSON::releaseNotes("notes-2.1", "2.1")}));
  }
  // A coordinator gone with its test cancels its polling; the wait ends through an event it posts,
  // which no later test may be left to deliver.
  ~AnnouncementAssemblyTest() override { QCoreApplication::sendPostedEvents(); }

  // ASSERT_TRUE returns from the enclosing function, which therefore has to return void and cannot
  // be a constructor. A failure ends only write(); the caller goes on with the test already marked
  // as failed. QFile closes on return, so the contents are complete on disk before make() reads
  // them.
  static void write(const QString& path, const std::string& contents) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents.data(), qint64(contents.size()));
  }
  // Without a version the key is left out altogether, rather than inserted with an empty or null
  // value.
  static QJsonObject bundleWithVersion(const std::optional<QString>& version) {
    QJsonObject values;
    if (version) values.insert(QStringLiteral("CFBundleShortVersionString"), *version);
    return values;
  }

  // The defaults come from the caller so that each row can have a settings file of its own.
  // Callers declare them before the coordinator, which is thus destroyed first. The analytics go
  // in as a pointer into the fixture, which outlives the coordinators local to a test body.
  std::unique_ptr<AnnouncementCoordinator> make(platform::UserDefaults& defaults, QJsonObject bundle) {
    return AnnouncementCoordinator::make(AnnouncementEnvironment{.bundleValues = std::move(bundle),
                                                                 .defaults = defaults,
                                                                 .http = http,
                                                                 .clock = clock,
                                                                 .releaseNotesPath = releaseNotesPath,
                                                                 .analytics = &recording.front});
  }

  QTemporaryDir folder;
  // This initialiser uses `folder`, so it has to stay declared after it. One test points the path
  // at other files before it calls make().
  QString releaseNotesPath = folder.filePath(QStringLiteral("release-notes.json"));
  platform::testing::RecordingHttpClient http;
  platform::testing::FakeClock clock;
  RecordingAnalytics recording;
};

TEST_F(AnnouncementAssemblyTest, TheRunningVersionIsNormalisedAndToldToTheReleaseState) {
  struct Row {
    const char* name;
    std::optional<QString> bundleVersion;
    std::optional<std::string> earlierLaunch;
    bool seenBefore;
    std::optional<std::string> version;
    std::optional<std::string> pending;
    std::optional<std::string> recorded;
  };
  // With no earlier launch, "2.1 Preview" is cut to "2.1" and makes notes-2.1 pending, while a
  // plain "2.1" records the version and leaves nothing pending. "2.x Preview" has no readable
  // version before its suffix, so it is kept whole and leaves the recorded version as it was:
  // none, or "2.0".
  const Row rows[] = {
      {"preview, first launch", "2.1 Preview", std::nullopt, false, "2.1", "notes-2.1", "2.1"},
      {"preview, first launch, notes seen", "2.1 Preview", std::nullopt, true, "2.1", std::nullopt, "2.1"},
      {"regular, first launch", "2.1", std::nullopt, false, "2.1", std::nullopt, "2.1"},
      {"regular, after 2.0", "2.1", "2.0", false, "2.1", "notes-2.1", "2.1"},
      {"preview after 2.0", "2.1 Preview", "2.0", false, "2.1", "notes-2.1", "2.1"},
      {"unreadable before the suffix", "2.x Preview", std::nullopt, false, "2.x Preview", std::nullopt, std::nullopt},
      {"unreadable after 2.0", "2.x Preview", "2.0", false, "2.x Preview", std::nullopt, "2.0"},
      {"no version", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::UserDefaults defaults(folder.filePath(QString::fromLatin1(row.name) + ".ini"));
    // None of these bundles has an identifier, so this is the entry that the coordinator's own
    // state uses as well.
    const QString key = AnnouncementReleaseState::keyFor(kDefaultIdentifier, QStringLiteral("regular"));
    {
      // The earlier launch is played on a separate state object that is gone before the
      // coordinator is made. The coordinator can learn of it only through the defaults.
      AnnouncementReleaseState earlier(defaults, kDefaultIdentifier, QStringLiteral("regular"));
      const AnnouncementFeed notes = AnnouncementFeed::bundled(releaseNotesPath);
      if (row.earlierLaunch) earlier.observe(row.earlierLaunch, notes.currentRelease(AnnouncementPlatform::mac, row.earlierLaunch), false);
      // This acknowledges without observing a version first, so the notes can be in the seen set
      // while no launch has been recorded. The second row needs exactly that.
      if (row.seenBefore) earlier.acknowledge(*notes.currentRelease(AnnouncementPlatform::mac, "2.1"), AnnouncementReleaseState::Acknowledgement::dismissed);
    }
    // Taken after the earlier launch and before make(), so any difference later on comes from the
    // launch under test.
    const std::optional<QByteArray> before = defaults.data(key);

    const std::unique_ptr<AnnouncementCoordinator> coordinator = make(defaults, bundleWithVersion(row.bundleVersion));
    EXPECT_EQ(coordinator->version(), row.version);
    EXPECT_EQ(coordinator->platform(), AnnouncementPlatform::mac);
    EXPECT_EQ(coordinator->state().pendingReleaseID(), row.pending);
    EXPECT_EQ(coordinator->state().highestVersion(), row.recorded);
    // True for the two unreadable versions and for the missing one. There the stored bytes have to
    // be the same as before, or absent if they were absent, which is stricter than comparing the
    // values read back.
    if (row.recorded == row.earlierLaunch && !row.pending) {
      EXPECT_EQ(defaults.data(key), before) << "nothing written for a version that does not count";
    }
  }
}

TEST_F(AnnouncementAssemblyTest, TheReleaseStateIsKeyedByTheBundleIdentifier) {
  struct Row {
    const char* name;
    std::optional<QString> identifier;
    QString keyedBy;
  };
  const Row rows[] = {
      {"the bundle's", QStringLiteral("org.example.Notes"), QStringLiteral("org.example.Notes")},
      {"none in the bundle", std::nullopt, kDefaultIdentifier},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With a settings file per row, data found under the key cannot have been left by the row
    // before.
    platform::UserDefaults defaults(folder.filePath(QString::fromLatin1(row.name) + ".ini"));
    QJsonObject bundle = bundleWithVersion(QStringLiteral("2.1"));
    if (row.identifier) bundle.insert(QStringLiteral("CFBundleIdentifier"), *row.identifier);
    const std::unique_ptr<AnnouncementCoordinator> coordinator = make(defaults, bundle);
    EXPECT_EQ(coordinator->state().key(), AnnouncementReleaseState::keyFor(row.keyedBy, QStringLiteral("regular")));
    EXPECT_TRUE(defaults.data(coordinator->state().key())) << "the launch was recorded under it";
  }
}

TEST_F(AnnouncementAssemblyTest, ReleaseNotesThatDoNotLoadGiveTheEmptyFeed) {
  struct Row {
    const char* name;
    std::optional<std::string> contents;
  };
  // The first file is never written, the second does not parse, and the third is valid JSON with
  // schema 2. All three have to end in the same empty feed with schema 1.
  const Row rows[] = {
      {"missing", std::nullopt},
      {"not JSON", "release notes"},
      {"not a feed", R"({"schema":2,"records":[]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::UserDefaults defaults(folder.filePath(QString::fromLatin1(row.name) + ".ini"));
    releaseNotesPath = folder.filePath(QString::fromLatin1(row.name) + ".json");
    if (row.contents) write(releaseNotesPath, *row.contents);
    // With a readable file this version makes notes-2.1 pending on a first launch, as the first
    // test shows. Finding nothing pending here is therefore due to the feed and not to the
    // version.
    const std::unique_ptr<AnnouncementCoordinator> coordinator = make(defaults, bundleWithVersion("2.1 Preview"));
    EXPECT_EQ(coordinator->bundled(), AnnouncementFeed{});
    EXPECT_EQ(coordinator->bundled().schema, 1);
    EXPECT_FALSE(coordinator->state().pendingReleaseID());

    // This accepts whatever it is given, so a request that is still waiting afterwards was not
    // turned down by the host.
    coordinator->show = [](const Announcement&, bool) { return true; };
    coordinator->manualRequested = true;
    coordinator->attemptManual();
    EXPECT_TRUE(coordinator->manualRequested) << "nothing to show, the request waits";
  }
}

TEST_F(AnnouncementAssemblyTest, TheHostedFeedComesThroughTheEnvironmentsClientAndIsCachedUnderTheFixedNamespace) {
  platform::UserDefaults defaults(folder.filePath(QStringLiteral("hosted.ini")));
  // A regular first launch of 2.1 leaves no release notes pending, so nothing is shown ahead of
  // the hosted item.
  QJsonObject bundle = bundleWithVersion(QStringLiteral("2.1"));
  // An identifier other than the default one, so that the cache key checked below can tell the
  // fixed namespace from the bundle's.
  bundle.insert(QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.example.Notes"));
  bundle.insert(QStringLiteral("PallimerAnnouncementsURL"), QStringLiteral("https://news.example/feed.json"));
  http.scriptResponse(200, QByteArray::fromStdString(feedJSON({RecordJSON("news")})));
  const std::unique_ptr<AnnouncementCoordinator> coordinator = make(defaults, bundle);
  std::vector<std::string> shown;
  coordinator->ready = [] { return true; };
  coordinator->nativeSafe = [] { return std::optional<bool>(true); };
  coordinator->show = [&](const Announcement& item, bool) {
    shown.push_back(item.id);
    return true;
  };

  coordinator->activate();
  // The response arrives through the event loop, so the test has to run it until the item is
  // shown. The checks that follow make no sense without that, hence the ASSERT.
  ASSERT_TRUE(platform::testing::runUntil([&] { return !shown.empty(); }));
  EXPECT_EQ(shown, std::vector<std::string>{"news"});
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests().front().url, QUrl(QStringLiteral("https://news.example/feed.json")));
  EXPECT_TRUE(defaults.data(QStringLiteral("announcements.feed.v1.com.glimmerfold.Pallimer.regular")));
  // The whole list is compared, so a second event of any kind would fail the test too.
  EXPECT_EQ(recording.sink->events,
            std::vector<AnalyticsEvent>{AnalyticsEvent::announcementShown(AnalyticsAnnouncementKind::announcement,
                                                                          AnalyticsAnnouncementTrigger::automatic,
                                                                          AnalyticsAnnouncementID("news"))});
}

}  // namespace
}  // namespace pallimer::testing
