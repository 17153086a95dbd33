// The account pane in the settings window under a private X server, kept as screenshots in
// <build>/test-artifacts/ for review: signed out, and signed in with sync done. Needs Xvfb and
// xdotool; without them the test is skipped.
#include <QLabel>
#include <QTest>

#include "ui/note_views/tests/screenshots.h"
#include "ui/note_views/tests/x_server.h"
#include "ui/settings/apple_sign_in_button.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/tests/account_pane_fixture.h"

namespace pallimer {
namespace {

using testing::inkPixels;
using testing::PaneFixture;
using testing::XServer;

[[maybe_unused]] ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new XServer("account_pane_x11"));

// Secondary text on the white card is lighter than the page's black text.
constexpr int kSecondaryInk = 200;

// The settings window over the fixture's model, up on the X server.
struct SettingsWindow {
  explicit SettingsWindow(PaneFixture& fixture)
      : view(SettingsEnvironment{defaults, fixture.recording.front, {}, fixture.model.get(), {}}) {
    view.show();
    view.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(300);
  }
  AccountSettingsView& pane() const { return *qobject_cast<AccountSettingsView*>(view.sections()[1]); }

  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  SettingsView view;
};

// Where a part of the pane lies in the pane's picture.
QRect area(const QWidget& part, const AccountSettingsView& pane, qreal ratio) {
  return QRect(part.mapTo(&pane, QPoint(0, 0)) * ratio, part.size() * ratio);
}

TEST(AccountPaneX11, SignedOutAndSignedInWithSyncDone) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  {
    PaneFixture fixture({});
    SettingsWindow window(fixture);
    AccountSettingsView& pane = window.pane();
    const QImage image = testing::saveScreenshot(pane, QStringLiteral("account-pane-signed-out.png"));
    const qreal ratio = image.devicePixelRatio();
    // The window's width less its margins.
    EXPECT_EQ(image.size(), QSize(SettingsView::kWidth - 40, pane.height()) * ratio);
    EXPECT_GT(inkPixels(image, area(*pane.statusLabel().parentWidget(), pane, ratio)), 100) << "Apple Account";
    EXPECT_GT(inkPixels(image, area(pane.statusLabel(), pane, ratio), kSecondaryInk), 50) << "Not signed in";
    const QRect button = area(pane.signInButton(), pane, ratio);
    EXPECT_GT(inkPixels(image, button), button.width() * button.height() / 2) << "a black button";
    int white = 0;
    for (int y = button.top(); y <= button.bottom(); ++y) {
      for (int x = button.left(); x <= button.right(); ++x) white += qGray(image.pixel(x, y)) > 200;
    }
    EXPECT_GT(white, 100) << "Sign in with Apple";
  }
  {
    PaneFixture fixture({.status = AccountSessionStatus::signedIn,
                         .hasAccount = true,
                         .devices = 1,
                         .withSync = true});
    SettingsWindow window(fixture);
    AccountSettingsView& pane = window.pane();
    ASSERT_EQ(pane.syncBadge().text(), QStringLiteral("Synced"));
    const QImage image = testing::saveScreenshot(pane, QStringLiteral("account-pane-signed-in.png"));
    const qreal ratio = image.devicePixelRatio();
    EXPECT_EQ(image.size(), QSize(SettingsView::kWidth - 40, pane.height()) * ratio);
    EXPECT_GT(inkPixels(image, area(pane.statusLabel(), pane, ratio), kSecondaryInk), 50) << "Connected";
    EXPECT_GT(inkPixels(image, area(pane.devicesRow(), pane, ratio)), 100) << "Devices";
    EXPECT_GT(inkPixels(image, area(pane.devicesRow(), pane, ratio), kSecondaryInk), 150) << "1 device";
    EXPECT_GT(inkPixels(image, area(pane.syncBadge(), pane, ratio), kSecondaryInk), 50) << "Synced";
    EXPECT_GT(inkPixels(image, area(pane.syncDetail(), pane, ratio), kSecondaryInk), 100) << "Last synced";
    EXPECT_GT(inkPixels(image, area(pane.deleteRow(), pane, ratio), kSecondaryInk), 50) << "Delete Account";
  }
}

}  // namespace
}  // namespace pallimer
