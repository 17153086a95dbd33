// The release notes in the running application, on the offscreen platform: after the upgrade from
// 1.2.0 to 1.3.0, and on request from the Help menu.
#include <gtest/gtest.h>

#include "ui/app/tests/announcement_app_fixture.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::runUntil;
using testing::announcementEvents;
using testing::kReleaseID;
using testing::visibleSheet;
using Events = std::vector<std::map<std::string, std::string>>;

using AnnouncementAppTest = testing::AnnouncementApp;

TEST_F(AnnouncementAppTest, TheUpgradesReleaseNotesShowOnceAfterTheLibraryLoadsAndAgainOnRequest) {
  start();
  // The fixture's constructor recorded 1.2.0 as the last release, so the 1.3.0 bundle leaves its
  // notes pending before the library is ready.
  EXPECT_EQ(app->announcements().state().pendingReleaseID(), kReleaseID);
  ASSERT_TRUE(runUntil([&] { return app->store().isDatabaseReady(); }));
  bringForward();

  // Polling runs on the fake clock, so it must be advanced by hand; this returns at the first pass
  // that finds a sheet.
  pollThrough();
  AnnouncementSheet* sheet = visibleSheet(app->notesWindow());
  ASSERT_NE(sheet, nullptr) << "no sheet within the polling window";
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New in 1.3"));
  // Comparing the whole list also rules out a second showing.
  EXPECT_EQ(announcementEvents(*analytics.sink), Events{shown("automatic")});

  clickDone();
  EXPECT_EQ(announcementEvents(*analytics.sink),
            (Events{shown("automatic"), {{"event", "Announcement.dismissed"}, {"id", kReleaseID}}}));
  EXPECT_TRUE(app->announcements().state().seen().contains(kReleaseID));

  // Leaving the application and coming back opens nothing more in this run.
  app->activity().follow(Qt::ApplicationInactive);
  // Wait for the inactive state to arrive, or the next call might not count as a return to the
  // application.
  ASSERT_TRUE(runUntil([&] { return !app->activity().isActive(); }));
  app->activity().follow(Qt::ApplicationActive);
  bringForward();
  EXPECT_FALSE(app->announcements().opportunity().has_value());
  // With no sheet to stop it, this runs all kMaximumPasses + 1 advances, so the null below covers
  // the whole window.
  pollThrough();
  EXPECT_EQ(visibleSheet(app->notesWindow()), nullptr);
  EXPECT_EQ(announcementEvents(*analytics.sink).size(), 2u);

  app->menus().whatsNew().trigger();
  // No polling here: the sheet must be up when trigger() returns.
  ASSERT_NE(visibleSheet(app->notesWindow()), nullptr);
  EXPECT_EQ(announcementEvents(*analytics.sink).back(), shown("manual"));
  EXPECT_FALSE(app->announcements().manualRequested);
}

TEST_F(AnnouncementAppTest, WhatsNewWithTheNotesWindowClosedOpensItFirst) {
  start();
  ASSERT_TRUE(runUntil([&] { return app->store().isDatabaseReady(); }));
  app->openSettings();
  app->notesWindow()->close();
  // The pointer turns null only some time after close(), so wait before asking for a new window.
  ASSERT_TRUE(runUntil([&] { return app->notesWindow() == nullptr; }));

  app->menus().whatsNew().trigger();
  ASSERT_NE(app->notesWindow(), nullptr);
  EXPECT_TRUE(app->notesWindow()->isVisible());
  ASSERT_NE(visibleSheet(app->notesWindow()), nullptr);
  // Only the last event is compared, whatever was recorded earlier.
  EXPECT_EQ(announcementEvents(*analytics.sink).back(), shown("manual"));
}

}  // namespace
}  // namespace pallimer
