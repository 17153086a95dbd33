// The recovery windows under a private X server with a real window manager's view of them, kept as
// screenshots in <build>/test-artifacts/ for review: the main dialog of a corrupt library with a
// local backup, and the progress panel; and a window shown while the dialog stands goes behind it.
// Needs Xvfb and xdotool; without them the test is skipped.
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/testing/await_blocking.h"
#include "platform/testing/run_until.h"
#include "ui/note_views/tests/screenshots.h"
#include "ui/note_views/tests/window_stacking.h"
#include "ui/note_views/tests/x_server.h"
#include "ui/recovery/native_library_recovery_presenter.h"

namespace pallimer {
namespace {

using testing::inkPixels;
using testing::XServer;

[[maybe_unused]] ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new XServer("recovery_presenter_x11"));

// Presents the main dialog of a corrupt library with a local backup, runs `whileShown` once the
// dialog is on screen, then dismisses it: the answer is cancel.
void whileMainDialogStands(NativeLibraryRecoveryPresenter& presenter,
                           const std::function<void(RecoveryAlert&)>& whileShown) {
  const LibraryRecoveryDialog dialog = LibraryRecoveryDialog::main(
      LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity), true, false, std::nullopt, false);
  QTimer::singleShot(0, [&] {
    RecoveryAlert& alert = *presenter.active();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&alert));
    whileShown(alert);
    presenter.dismiss();
  });
  EXPECT_EQ(platform::testing::awaitBlocking(presenter.present(dialog)), LibraryRecoveryAction::cancel);
}

TEST(RecoveryPresenterX11, TheMainDialogAndTheProgressPanel) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  NativeLibraryRecoveryPresenter presenter(nullptr);
  QWidget window;
  window.resize(300, 200);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  presenter.working(QStringLiteral(u"Preparing saved notes…"));
  RecoveryProgressPanel& panel = *presenter.progress();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QTest::qWait(300);
  // The panel does not take the focus from the window the user works in.
  EXPECT_EQ(QApplication::activeWindow(), &window);
  const QImage panelImage = testing::saveScreenshot(panel, QStringLiteral("recovery_progress_panel.png"));
  EXPECT_EQ(panelImage.size(), QSize(380, 95) * panelImage.devicePixelRatio());
  const qreal ratio = panelImage.devicePixelRatio();
  const auto scaled = [ratio](QRect area) {
    return QRect(area.topLeft() * ratio, area.size() * ratio);
  };
  EXPECT_GT(inkPixels(panelImage, scaled(RecoveryProgressPanel::kLabelGeometry)), 50);
  EXPECT_GT(inkPixels(panelImage, scaled(RecoveryProgressPanel::kIndicatorGeometry)), 10);
  presenter.working(std::nullopt);

  whileMainDialogStands(presenter, [&](RecoveryAlert& alert) {
    QTest::qWait(300);
    const QImage image = testing::saveScreenshot(alert, QStringLiteral("recovery_dialog.png"));
    const QLabel& explanation = alert.explanation();
    EXPECT_GT(inkPixels(image, scaled(QRect(explanation.pos(), explanation.size()))), 200);
    EXPECT_GT(inkPixels(image, scaled(QRect(alert.title().pos(), alert.title().size()))), 100);
  });
}

// A start slow enough to show the notes window after the dialog: the window goes behind the dialog.
// A modal window shown over the dialog (a message box) stays in front of it.
TEST(RecoveryPresenterX11, AWindowShownWhileTheDialogStandsGoesBehindItAModalOneStaysInFront) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  NativeLibraryRecoveryPresenter presenter(nullptr);
  QWidget later;
  later.resize(300, 200);
  QDialog modal;
  modal.resize(200, 100);
  modal.setWindowModality(Qt::ApplicationModal);
  whileMainDialogStands(presenter, [&](RecoveryAlert& alert) {
    later.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&later));
    EXPECT_TRUE(platform::testing::runUntil(
        [&] { return testing::standsAbove(alert.winId(), later.winId()); }, std::chrono::seconds(5)));
    modal.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&modal));
    // Past the turn the dialog's raise would be posted for.
    EXPECT_FALSE(platform::testing::runUntil(
        [&] { return testing::standsAbove(alert.winId(), modal.winId()); }, std::chrono::milliseconds(500)));
    modal.hide();
  });
}

}  // namespace
}  // namespace pallimer
