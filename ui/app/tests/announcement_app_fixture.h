// The application with announcements from a test bundle of version 1.3.0: its own notes window
// over a real library in private folders, the release notes from a test file, the release state
// last told 1.2.0, a fake clock for the coordinator's polling and a recording analytics front. The
// hosted feed is not configured.
#pragma once

#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "app/analytics/recording_analytics_sink.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/announcements/announcement_environment.h"
#include "app/announcements/tests/feed_fixtures.h"
#include "platform/http/network_http_client.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/run_until.h"
#include "ui/app/pallimer_app.h"
#include "ui/app/tests/announcement_probe.h"
#include "ui/app/tests/app_folders.h"

namespace pallimer::testing {

constexpr const char* kAppIdentifier = "com.glimmerfold.Pallimer";
constexpr const char* kReleaseID = "release-notes-1.3.0";
constexpr const char* kReleaseBody =
    "Notes now open where you left them, and the timeline keeps its place when you come back to the "
    "application. Search finds words in checklists too.";

class AnnouncementApp : public ::testing::Test {
 protected:
  AnnouncementApp() {
    std::ofstream(releaseNotes.toStdString())
        << testing::feedJSON({RecordJSON::releaseNotes("release-notes-1.2.0", "1.2.0"),
                              RecordJSON::releaseNotes(kReleaseID, "1.3.0")
                                  .withText("title", "New in 1.3")
                                  .withText("symbol", "sparkles")
                                  .withText("body", kReleaseBody)
                                  .with("cta", R"({"label": "Read more", "url": "https://example.com/1.3"})")});
    // The previous run was 1.2.0.
    platform::UserDefaults defaults(PallimerApp::userDefaultsPath(folders.folders()));
    AnnouncementReleaseState(defaults, QString::fromLatin1(kAppIdentifier), QStringLiteral("regular"))
        .observe("1.2.0", std::nullopt, false);
  }
  ~AnnouncementApp() override {
    app.reset();
    platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(50));
  }

  void start() {
    app = std::make_unique<PallimerApp>(
        QStringList{QStringLiteral("pallimer")}, folders.folders(), [this](platform::UserDefaults& defaults) {
          AnnouncementEnvironment environment{bundle, defaults, http, clock};
          environment.releaseNotesPath = releaseNotes;
          environment.analytics = &analytics.front;
          return AnnouncementCoordinator::make(environment);
        });
    app->openNotesWindow();
    bringForward();
  }
  // The notes window in front with its timeline focused: no text field takes the keyboard.
  void bringForward() {
    QApplication::setActiveWindow(app->notesWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->notesWindow()));
    app->notesWindow()->content().sidebar().timeline().setFocus();
  }
  // Moves the polling clock through a whole polling window, letting the loop run at each pass.
  void pollThrough() {
    for (int pass = 0; pass <= AnnouncementCoordinator::kMaximumPasses; ++pass) {
      clock.advance(AnnouncementCoordinator::kPollInterval);
      QCoreApplication::processEvents();
      if (visibleSheet(app->notesWindow())) return;
    }
  }
  static std::map<std::string, std::string> shown(const char* trigger) {
    return {{"event", "Announcement.shown"}, {"kind", "release_notes"}, {"trigger", trigger}, {"id", kReleaseID}};
  }
  void clickDone() {
    AnnouncementSheet* sheet = visibleSheet(app->notesWindow());
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("announcement-done")), Qt::LeftButton);
    ASSERT_TRUE(platform::testing::runUntil([&] { return visibleSheet(app->notesWindow()) == nullptr; }));
  }

  testing::AppFolders folders;
  QString releaseNotes = folders.config() + QStringLiteral("/release-notes.json");
  QJsonObject bundle{{QStringLiteral("CFBundleIdentifier"), QString::fromLatin1(kAppIdentifier)},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.3.0")}};
  platform::testing::FakeClock clock;
  platform::SteadyClock realClock;
  platform::NetworkHttpClient http{realClock};
  RecordingAnalytics analytics;
  std::unique_ptr<PallimerApp> app;
};

}  // namespace pallimer::testing
