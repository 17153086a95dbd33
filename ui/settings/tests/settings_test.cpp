// The settings window and its parts on the offscreen platform.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/analytics/recording_analytics_sink.h"
#include "ui/note_views/note_font_picker.h"
#include "ui/notes_window/sidebar_view.h"
#include "ui/notes_window/tests/window_fixture.h"
#include "ui/settings/account_settings_view.h"
#include "ui/settings/analytics_sharing_row.h"
#include "ui/settings/apple_sign_in_button.h"
#include "ui/settings/settings_card.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/settings_view.h"
#include "ui/toolkit/alert.h"
#include "ui/toolkit/colors.h"

namespace pallimer {
namespace {

using testing::settleWidgets;

// The folder is declared before the store because the store's path is built from it. Destruction
// runs in reverse, so the store is gone before the temporary directory is removed.
struct Defaults {
  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
};

// The URL callback handed to the view captures this host, so a host must stay where it was built.
// The view is declared last and therefore destroyed first, while the defaults, analytics and URL
// list it was given still exist.
struct SettingsHost {
  explicit SettingsHost(AccountSettingsModel* accountSettings = nullptr, SettingsLinks links = {}) {
    // Built in the constructor body rather than an initializer, because by then the members
    // declared further down, such as the recording and the analytics reference, have been
    // initialized.
    view = std::make_unique<SettingsView>(SettingsEnvironment{
        stored.defaults, analytics, links, accountSettings, [this](const QUrl& url) { opened.push_back(url); }});
  }
  // Shows the window first and activates it second. The tests on focus and on the opened event
  // depend on the activation, so showing alone would not be enough for them.
  void showUp() {
    view->show();
    QApplication::setActiveWindow(view.get());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    settleWidgets();
  }
  // Counts just the events equal to settingsOpened, so other events a test causes do not disturb
  // the number.
  int reported() const {
    return static_cast<int>(std::ranges::count(recording.sink->events, AnalyticsEvent::settingsOpened()));
  }
  Defaults stored;
  // Carries its own defaults, separate from the stored ones above: the sharing choice is read back
  // from here, the note font style from the stored ones.
  RecordingAnalytics recording;
  Analytics& analytics = recording.front;
  std::vector<QUrl> opened;
  std::unique_ptr<SettingsView> view;
};

// A section may be a SettingsSection itself or a widget wrapping one, in which case the first one
// found among its descendants supplies the title. The widget has to be one or the other, since the
// result is dereferenced directly.
QString sectionTitle(QWidget* section) {
  auto* titled = qobject_cast<SettingsSection*>(section);
  if (!titled) titled = section->findChild<SettingsSection*>();
  return titled->titleLabel().text();
}

TEST(SettingsView, GeneralAndAboutWithTheAccountPaneBetweenThemOnlyWhenGiven) {
  SettingsHost plain;
  QStringList titles;
  for (QWidget* section : plain.view->sections()) titles << sectionTitle(section);
  EXPECT_EQ(titles, (QStringList{"General", "About"}));
  EXPECT_EQ(plain.view->width(), 440);
  EXPECT_EQ(plain.view->palette().color(QPalette::Window), toolkit::notePage());

  // Declared before the host so that it outlives the view, which receives a pointer to it.
  AccountSettingsModel model;
  SettingsHost withAccount(&model);
  titles.clear();
  for (QWidget* section : withAccount.view->sections()) titles << sectionTitle(section);
  EXPECT_EQ(titles, (QStringList{"General", "Account", "About"}));
  EXPECT_NE(qobject_cast<AccountSettingsView*>(withAccount.view->sections()[1]), nullptr);
}

TEST(SettingsView, ChoosingSerifStoresItAndAnOpenTimelineRepaintsInSerif) {
  testing::StoreFixture fixture({testing::noteAt("a note", 1, 1)});
  SettingsHost host;
  // A second selection, standing in for the one a notes window would hold. The test never touches
  // it after connecting, so a choice made in the settings picker has to reach it through the
  // defaults and analytics both sides share.
  NoteFontSelection windowFont(host.stored.defaults, host.analytics);
  SidebarView sidebar(*fixture.store, fixture.paneFocus, {});
  // The signal tells of later changes, so the starting style has to be applied by hand.
  sidebar.setFontStyle(windowFont.style());
  QObject::connect(&windowFont, &NoteFontSelection::styleChanged, &sidebar,
                   [&sidebar](document::NoteFontStyle style) { sidebar.setFontStyle(style); });
  EXPECT_EQ(sidebar.timeline().cardDelegate().fontStyle(), document::NoteFontStyle::sansSerif);

  auto* picker = host.view->findChild<NoteFontPicker*>();
  ASSERT_NE(picker, nullptr);
  QAction* serif = nullptr;
  for (QAction* action : picker->menu()->actions()) {
    if (action->text() == QStringLiteral("Serif")) serif = action;
  }
  ASSERT_NE(serif, nullptr);
  // Triggering the action runs the choice without popping up the menu.
  serif->trigger();
  EXPECT_EQ(host.stored.defaults.string(QStringLiteral("noteFontStyle")), QStringLiteral("serif"));
  EXPECT_EQ(sidebar.timeline().cardDelegate().fontStyle(), document::NoteFontStyle::serif);
}

TEST(SettingsView, NoWidgetHasFocusOnceTheWindowIsUp) {
  SettingsHost host;
  // Focus set while the window is still hidden is remembered by Qt and would take effect on
  // activation. Without this line the test could pass simply because nothing had asked for focus.
  host.view->findChild<NoteFontPicker*>()->setFocus();
  host.showUp();
  EXPECT_EQ(host.view->focusWidget(), nullptr);
}

TEST(SettingsView, OpenedOncePerShowingAgainAfterMinimizeAndRestoreNotOnReactivation) {
  SettingsHost host;
  host.showUp();
  EXPECT_EQ(host.reported(), 1);

  // Activating another window and then coming back gives the settings window a second activation
  // without a new showing, so the count has to stay at 1.
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  settleWidgets();
  QApplication::setActiveWindow(host.view.get());
  settleWidgets();
  EXPECT_EQ(host.reported(), 1);

  host.view->setWindowState(Qt::WindowMinimized);
  settleWidgets();
  host.view->setWindowState(Qt::WindowNoState);
  settleWidgets();
  EXPECT_EQ(host.reported(), 2);

  host.view->close();
  settleWidgets();
  host.showUp();
  EXPECT_EQ(host.reported(), 3);
}

TEST(SettingsHooks, AWindowNotYetVisibleReportsOnlyOnceItBecomesActive) {
  RecordingAnalytics recording;
  const auto& sink = recording.sink;
  QWidget window;
  QLineEdit field(&window);
  SettingsOpenReporter reporter(&recording.front);
  SettingsInitialFocus focus;
  // Both hooks are given a child field rather than the window, and before the window is shown, so
  // they have to follow the window from there.
  reporter.watch(&field);
  focus.watch(&field);
  EXPECT_TRUE(sink->events.empty());
  window.show();
  field.setFocus();
  QApplication::setActiveWindow(&window);
  settleWidgets();
  EXPECT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(window.focusWidget(), nullptr);

  // Removed hooks watch nothing more.
  reporter.stop();
  focus.stop();
  // Repeats the earlier show, focus and activate steps. With the hooks stopped the count stays at
  // 1 and the field keeps the focus that was cleared the first time.
  window.close();
  window.show();
  field.setFocus();
  QApplication::setActiveWindow(&window);
  settleWidgets();
  EXPECT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(window.focusWidget(), &field);
}

TEST(SettingsView, LinksOpenTheirPagesAndAboutShowsTheApplication) {
  // One address is https and the other plain http. The second is dropped while parsing, and that
  // is what leaves the license row disabled further down.
  const auto bundle = platform::BundleInfo::fromJson(
      R"({"PallimerPrivacyPolicyURL": "https://pallimer.example/privacy/", "PallimerLicenseURL": "http://plain.example/"})");
  const SettingsLinks links = SettingsLinks::fromBundle(bundle);
  EXPECT_EQ(links.privacyPolicy, QUrl(QStringLiteral("https://pallimer.example/privacy/")));
  EXPECT_EQ(links.eula, std::nullopt);  // only https pages

  SettingsHost host(nullptr, links);
  host.showUp();
  QTest::mouseClick(&host.view->privacyRow(), Qt::LeftButton, Qt::NoModifier, host.view->privacyRow().rect().center());
  EXPECT_EQ(host.opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://pallimer.example/privacy/"))}));
  EXPECT_FALSE(host.view->licenseRow().isEnabled());

  // Name and version are process-wide, and are set before the click so that the box has them to
  // show.
  QCoreApplication::setApplicationName(QStringLiteral("Pallimer"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.2"));
  QTest::mouseClick(&host.view->aboutRow(), Qt::LeftButton);
  // Finding the box straight after the click relies on it opening without blocking. A nested
  // exec() would hold mouseClick until the box was closed.
  auto* box = host.view->findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "About Pallimer");
  EXPECT_EQ(box->text(), "Pallimer");
  EXPECT_EQ(box->informativeText(), "Version 1.2");
  EXPECT_GE(box->width(), toolkit::kAlertWidth);
  box->close();
}

TEST(AnalyticsSharingRow, SitsInGeneralAndAClickTurnsSharingOffAndBackOn) {
  SettingsHost host;
  host.showUp();
  auto* toggle = host.view->findChild<QCheckBox*>(QStringLiteral("settings.shareAnonymousUsageData"));
  ASSERT_NE(toggle, nullptr);
  auto* general = qobject_cast<SettingsSection*>(host.view->sections().front());
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->titleLabel().text(), "General");
  EXPECT_TRUE(general->isAncestorOf(toggle));
  EXPECT_EQ(toggle->accessibleName(), "Share anonymous usage data");
  // The checkbox carries no text of its own, so the accessible name is what identifies it to
  // assistive technology.
  EXPECT_TRUE(toggle->text().isEmpty());
  EXPECT_TRUE(toggle->isChecked()) << "on while nothing is stored";

  const QString key = QString::fromLatin1(Analytics::kSharingKey);
  QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, toggle->rect().center());
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(host.recording.defaults.boolean(key), false);
  EXPECT_EQ(host.recording.sink->enabledChanges, std::vector{false});
  // Recorded while sharing is off, so it must not reach the sink.
  host.analytics.record(AnalyticsEvent::noteCreated());
  EXPECT_EQ(std::ranges::count(host.recording.sink->events, AnalyticsEvent::noteCreated()), 0);

  QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, toggle->rect().center());
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(host.recording.defaults.boolean(key), true);
  EXPECT_EQ(host.recording.sink->enabledChanges, (std::vector{false, true}));
  // Turning sharing off and on again keeps the sink already made instead of making a second.
  EXPECT_EQ(host.recording.sinksMade, 1);

  host.analytics.setSharingEnabled(false);  // changed elsewhere
  EXPECT_FALSE(toggle->isChecked());
}

TEST(AnalyticsSharingRow, TheTextWrapsOntoFurtherLinesInANarrowRow) {
  RecordingAnalytics recording;
  AnalyticsSharingRow row(recording.front);
  EXPECT_EQ(row.toggle().objectName(), "settings.shareAnonymousUsageData");
  const QList<QLabel*> labels = row.findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[1]->text(), "Note content is never shared.");
  ASSERT_TRUE(row.hasHeightForWidth());
  // Wrapped text needs more height as the width shrinks, so comparing two widths proves the
  // wrapping without showing the row or depending on a font's exact metrics.
  EXPECT_GT(row.heightForWidth(110), row.heightForWidth(600));
  EXPECT_EQ(row.layout()->contentsMargins(), QMargins(12, 8, 12, 8));
}

TEST(SettingsRow, PartsKeepTheirPlacesAndTheWholeRowIsTheButton) {
  struct Case {
    std::optional<QString> value;
    SettingsRow::Accessory accessory;
    QString symbol;
  };
  const Case cases[] = {
      {std::nullopt, SettingsRow::Accessory::none, ""},
      {"Signed in as someone with a very long address indeed", SettingsRow::Accessory::pushes, "chevron.right"},
      {"x", SettingsRow::Accessory::opensAway, "arrow.up.right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol.toStdString());
    SettingsRow row(QStringLiteral("A rather long title for one settings row"), c.value, c.accessory);
    // The long title and long value compete for 300 pixels here, which puts the minimum gap
    // between them to the test.
    row.resize(300, row.sizeHint().height());
    EXPECT_EQ(row.accessorySymbol(), c.symbol);
    EXPECT_EQ(row.titleRect().left(), SettingsRow::kPaddingX);
    if (c.value) {
      EXPECT_GE(row.valueRect().left() - row.titleRect().right(), SettingsRow::kMinimumGap + 2 * SettingsRow::kSpacing);
    }
    // Short texts that fit are drawn whole, however their widths round.
    SettingsRow roomy(QStringLiteral("Devices"), c.value ? std::optional<QString>("1 device") : std::nullopt, c.accessory);
    roomy.resize(400, roomy.sizeHint().height());
    const QFontMetrics metrics(roomy.font());
    // elidedText returns its input unchanged when it fits, so equality shows the rectangle is wide
    // enough. A width rounded down by one pixel could already put an ellipsis in.
    EXPECT_EQ(metrics.elidedText(roomy.title(), Qt::ElideRight, roomy.titleRect().width()), roomy.title());
    if (c.value) {
      EXPECT_EQ(metrics.elidedText("1 device", Qt::ElideLeft, roomy.valueRect().width()), "1 device");
    }
    if (c.accessory != SettingsRow::Accessory::none) {
      // QRect::right() is the last pixel inside the rectangle, hence the extra 1: a 300 wide row
      // covers pixels 0 to 299.
      EXPECT_EQ(row.accessoryRect().right(), 300 - SettingsRow::kPaddingX - 1);
    }
    QSignalSpy clicks(&row, &QAbstractButton::clicked);
    // Clicks just past the end of the title, to show that the row reacts outside its text too.
    QTest::mouseClick(&row, Qt::LeftButton, Qt::NoModifier, QPoint(row.titleRect().right() + 4, row.height() / 2));
    EXPECT_EQ(clicks.count(), 1);
  }
}

TEST(SettingsCard, RowsTouchAndTheDividerIsInsetLikeTheText) {
  SettingsCard card;
  auto* first = new SettingsRow(QStringLiteral("One"), std::nullopt, SettingsRow::Accessory::none);
  auto* divider = new SettingsDivider;
  auto* second = new SettingsRow(QStringLiteral("Two"), std::nullopt, SettingsRow::Accessory::none);
  card.addRow(first);
  card.addRow(divider);
  card.addRow(second);
  card.resize(400, card.sizeHint().height());
  card.show();
  settleWidgets();
  // bottom() is the last pixel inside, so a row 40 high at top 0 has bottom 39 and a touching
  // divider starts at 40. Any layout spacing would break the equality.
  EXPECT_EQ(divider->geometry().top(), first->geometry().bottom() + 1);
  EXPECT_EQ(second->geometry().top(), divider->geometry().bottom() + 1);
  // For a width of 400 the line runs from x 12 to x 387, leaving 12 clear pixels at either end (0
  // to 11 and 388 to 399).
  EXPECT_EQ(divider->line(), QLine(12, 0, 400 - 12 - 1, 0));
}

TEST(AppleSignInButton, ThirtyHighTwoHundredWideUnlessGivenAWidthAndDrawnWhiteOnBlack) {
  QWidget frame;
  auto* layout = new QHBoxLayout(&frame);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* button = new AppleSignInButton(&frame);
  // With an alignment set, the layout gives the button its preferred size instead of stretching
  // it, which is how the 200 by 30 default shows.
  layout->addWidget(button, 0, Qt::AlignLeft);
  frame.resize(400, 60);
  frame.show();
  settleWidgets();
  EXPECT_EQ(button->text(), "Sign in with Apple");
  EXPECT_EQ(button->size(), QSize(200, 30)) << "no width offered";
  // Both changes are needed for the button to fill the frame: the policy lets it grow, and
  // clearing the alignment stops the layout from holding it at its preferred size.
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->setAlignment(button, Qt::Alignment());
  frame.resize(320, 60);
  settleWidgets();
  EXPECT_EQ(button->size(), QSize(320, 30)) << "the layout's width";

  const QImage image = button->grab().toImage();
  // The grabbed image is in device pixels, so logical points are multiplied by this ratio. At a
  // ratio of 2, point (40, 4) is read at (80, 8).
  const qreal ratio = image.devicePixelRatio();
  EXPECT_EQ(image.pixelColor(QPoint(40, 4) * ratio), QColor(Qt::black));
  EXPECT_GT(qGray(image.pixel(0, 0)), 100) << "the rounded corner shows what is behind";
  int white = 0;
  // Counts bright pixels along the middle row, since exact glyph shapes vary with the font.
  for (int x = 0; x < image.width(); ++x) white += qGray(image.pixel(x, image.height() / 2)) > 200;
  EXPECT_GT(white, 5) << "the text across the middle";

  QSignalSpy clicks(button, &QPushButton::clicked);
  QTest::mouseClick(button, Qt::LeftButton);
  // The second click lands on a disabled button and emits nothing, so the spy stays at 1.
  button->setEnabled(false);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 1);
  const QImage faded = button->grab().toImage();
  // Samples the point that was pure black while enabled; any gray above 0 there shows the fading.
  EXPECT_GT(qGray(faded.pixel(QPoint(40, 4) * ratio)), 0) << "a disabled button fades";
}

}  // namespace
}  // namespace pallimer
