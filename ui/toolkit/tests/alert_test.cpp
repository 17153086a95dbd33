// The application's alerts at a size that shows them whole: every title and message of the
// application's alerts, shown over a window on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "ui/toolkit/alert.h"

namespace pallimer::toolkit {
namespace {

// All of the label's text fits it: its width for one line, its height for wrapped lines.
bool showsWhole(const QLabel& label) {
  if (label.wordWrap()) return label.height() >= label.heightForWidth(label.width());
  return label.width() >= label.fontMetrics().horizontalAdvance(label.text());
}

TEST(Alert, ShowsItsWholeTitleAndMessageOverItsWindowWithRoomForATitleBar) {
  struct Case {
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"Note not found", "The note may have been deleted or archived, or isn’t on this device yet."},
      {"Link not recognized", "This link does not identify a note in this app."},
      {"Pallimer", "Version 0.1"},
      {"Unable to Export Markdown", "This note contains content this version of Pallimer cannot export."},
      {"Sign out?", "You can sign in again at any time. Your notes on this computer will stay here."},
      {"This device has notes from another account. Add them to this account, or keep them separate?", ""},
  };
  QWidget window;
  window.resize(760, 560);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect screen = window.screen()->availableGeometry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QMessageBox* alert = makeAlert(QString::fromUtf8(c.title), QString::fromUtf8(c.message), &window);
    alert->addButton(QMessageBox::Ok);
    alert->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));

    EXPECT_EQ(alert->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(alert->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(alert->informativeText(), QString::fromUtf8(c.message));
    const QLabel* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->font().bold());
    EXPECT_TRUE(showsWhole(*title));
    for (const QLabel* label : alert->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty()) {
        EXPECT_TRUE(showsWhole(*label)) << label->text().toStdString();
      }
    }
    // A title bar repeating the title has room for it beside its buttons, up to the widest alert.
    const int titleWidth = title->fontMetrics().horizontalAdvance(title->text());
    EXPECT_GE(alert->width(), std::min(titleWidth + kTitleBarRoom, kWidestAlert));
    EXPECT_GE(alert->width(), kAlertWidth);
    EXPECT_TRUE(window.frameGeometry().contains(alert->frameGeometry().center()));
    EXPECT_TRUE(screen.contains(alert->frameGeometry()));
    delete alert;
  }
}

TEST(Alert, TheAboutBoxNamesTheApplicationAndItsVersion) {
  QCoreApplication::setApplicationName(QStringLiteral("Pallimer"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.2"));
  QWidget window;
  window.resize(600, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QPointer<QMessageBox> box = showAboutBox(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_EQ(box->windowTitle(), "About Pallimer");
  EXPECT_EQ(box->text(), "Pallimer");
  EXPECT_EQ(box->informativeText(), "Version 1.2");
  EXPECT_GE(box->width(), kAlertWidth);
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
}

}  // namespace
}  // namespace pallimer::toolkit
