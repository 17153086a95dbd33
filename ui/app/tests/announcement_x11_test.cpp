// The release-notes sheet over the notes window under a private X server, kept as
// <build>/test-artifacts/announcement-sheet.png for review. Needs Xvfb and xdotool; without them
// the test is skipped.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>

#include "ui/announcements/announcement_view.h"
#include "ui/app/tests/announcement_app_fixture.h"
#include "ui/note_views/tests/screenshots.h"
#include "ui/note_views/tests/x_server.h"
#include "ui/toolkit/colors.h"

namespace pallimer {
namespace {

using testing::inkPixels;
using testing::visibleSheet;
using testing::XServer;

[[maybe_unused]] ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new XServer("announcement_x11"));

// Smaller than the screen, so that the whole window is on it.
constexpr QSize kWindowSize{900, 660};

using AnnouncementX11 = testing::AnnouncementApp;

TEST_F(AnnouncementX11, TheReleaseNotesSheetOverTheNotesWindow) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  start();
  ASSERT_TRUE(platform::testing::runUntil([&] { return app->store().isDatabaseReady(); }));
  NotesWindow& window = *app->notesWindow();
  window.resize(kWindowSize);
  app->menus().whatsNew().trigger();
  AnnouncementSheet* sheet = visibleSheet(&window);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  QTest::qWait(300);

  // What the X server shows over the window's area: the sheet on top of the window.
  QScreen& screen = *window.screen();
  const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
  const QImage image = testing::saveScreenshot(
      screen.grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(), QStringLiteral("announcement-sheet.png"));
  const qreal ratio = image.devicePixelRatio();
  EXPECT_EQ(image.size(), kWindowSize * ratio);

  const QRect sheetArea(sheet->mapToGlobal(QPoint(0, 0)) - area.topLeft(), sheet->size());
  ASSERT_TRUE(QRect(QPoint(0, 0), kWindowSize).contains(sheetArea)) << "the sheet lies over the window";
  // The page colour in the sheet's padding, and the title drawn on it.
  const QPoint padding = (sheetArea.topLeft() + QPoint(8, 8)) * ratio;
  EXPECT_EQ(QColor(image.pixel(padding)), toolkit::notePage());
  const auto* title = sheet->findChild<QLabel*>(QStringLiteral("announcement-title"));
  ASSERT_NE(title, nullptr);
  const QRect titleArea(title->mapTo(sheet, QPoint(0, 0)) + sheetArea.topLeft(), title->size());
  EXPECT_GT(inkPixels(image, QRect(titleArea.topLeft() * ratio, titleArea.size() * ratio)), 100) << "New in 1.3";
  // The title and the body take the sheet's width inside its padding, the body's text reaching past
  // the middle of the sheet rather than wrapping in a narrow column at its left.
  const auto* body = sheet->findChild<QLabel*>(QStringLiteral("announcement-body"));
  ASSERT_NE(body, nullptr);
  for (const QLabel* label : {title, body}) EXPECT_EQ(label->width(), AnnouncementView::kWidth - 2 * 24);
  const QRect rightHalf(body->mapTo(sheet, QPoint(body->width() / 2, 0)) + sheetArea.topLeft(),
                        QSize(body->width() / 2, body->height()));
  EXPECT_GT(inkPixels(image, QRect(rightHalf.topLeft() * ratio, rightHalf.size() * ratio)), 50);
}

}  // namespace
}  // namespace pallimer
