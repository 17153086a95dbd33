// The host on a real notes-window stand-in with the real coordinator: when the window is safe for an
// automatic sheet, how input ends a waiting opportunity, how sheets are shown, and how each way of
// closing one is reported.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/analytics/recording_analytics_sink.h"
#include "app/announcements/announcement_coordinator.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/fake_clock.h"
#include "ui/announcements/native_announcement_host.h"
#include "ui/announcements/tests/announcement_items.h"
#include "ui/block_editor/block_text_view.h"

namespace pallimer {
namespace {

using Kind = AnalyticsEvent::Kind;
using testing::releaseNotesItem;

// A feed source that fails, so the host tests work with the one item the coordinator is built
// with.
class OfflineTransport : public AnnouncementFeedTransport {
 public:
  QCoro::Task<QByteArray> fetch(platform::CancellationToken) override {
    throw std::runtime_error("offline");
    // Not reached, but its presence makes the function a coroutine: the exception is then kept in
    // the task and rethrown where the task is awaited, as with a real failed download.
    co_return QByteArray();
  }
};

// A text-input widget that is neither a line edit nor a text edit, as an input method sees it.
class ComposingField : public QWidget {
 public:
  // Both settings are needed: the attribute lets the widget receive input-method events and the
  // focus policy lets it take the focus. It tells the host nothing else about holding text, so
  // only an open composition can make it unsafe.
  ComposingField() {
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void inputMethodEvent(QInputMethodEvent* event) override { event->accept(); }
  // An invalid variant for each query, so the widget offers no text, cursor or selection to go by.
  QVariant inputMethodQuery(Qt::InputMethodQuery) const override { return {}; }
};

// Counts what reaches it, so a test can tell that the host let an event through.
class InputTarget : public QListWidget {
 public:
  // Public, because the input test names the counter it expects to grow by a pointer to member.
  int presses = 0;
  int keys = 0;
  int wheels = 0;

 protected:
  // Counts first and then passes the event to the list, so the widget behaves as a normal list
  // would. Mouse and wheel events sent to the viewport reach these handlers through the scroll
  // area.
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    QListWidget::mousePressEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    ++keys;
    QListWidget::keyPressEvent(event);
  }
  void wheelEvent(QWheelEvent* event) override {
    ++wheels;
    QListWidget::wheelEvent(event);
  }
};

// Receives what QDesktopServices opens for "https".
class URLRecorder : public QObject {
  Q_OBJECT
 public:
  // The handler is registered for the whole process and called by name, so the slot must stay
  // called "open". The destructor has to remove it, or a later link would go to a destroyed
  // object.
  URLRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
  ~URLRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

  // Runs before the URL is recorded, so a test can look at the coordinator at the very moment the
  // link opens.
  std::function<void()> onOpen;
  std::vector<QUrl> opened;

 public slots:
  void open(const QUrl& url) {
    if (onOpen) onOpen();
    opened.push_back(url);
  }
};

// Something that keeps a window from taking a sheet, and how to take it back.
struct WindowCondition {
  // `undo` has to restore just what `arrange` changed; the tests go through the conditions in turn
  // on a single window.
  const char* name;
  std::function<void()> arrange;
  std::function<void()> undo;
};

// One window holding a widget of each kind that matters for the focus: a note editor, a list, a
// line edit and a bare input-method field. Tests call makeHost() to attach a host, put the focus
// somewhere, and then ask the host or drive the coordinator.
class NativeAnnouncementHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layout makes the four widgets children of the window, which deletes them; that is why
    // the members are plain pointers.
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(editor);
    layout->addWidget(list);
    layout->addWidget(search);
    layout->addWidget(composer);
    window.resize(600, 600);
    window.show();
    activate(&window);
  }

  static void activate(QWidget* top) {
    // activateWindow() asks the window system, setActiveWindow() tells the application directly,
    // and the wait covers the events in between. An ASSERT that fails ends this helper only.
    top->activateWindow();
    QApplication::setActiveWindow(top);
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
  }
  // The activity closure reads `applicationActive` on each call, so a test can switch activity
  // after the host is made. A replacement is built before the assignment destroys the previous
  // host, so a test that wants them one after the other resets `host` first.
  NativeAnnouncementHost& makeHost(QWidget* on) {
    host = std::make_unique<NativeAnnouncementHost>(coordinator, [this] { return applicationActive; }, on);
    return *host;
  }
  void focus(QWidget* widget) {
    widget->setFocus();
    // QWidget::focusWidget() names the window's own focus child even while another window is
    // active, so the check also holds with the settings window in front.
    ASSERT_EQ(window.focusWidget(), widget);
  }
  // A non-empty preedit opens a composition; an empty one ends it, with or without committed text.
  // sendEvent() delivers at once and through the application's event filters.
  void compose(QWidget* target, const QString& preedit, const QString& commit = {}) {
    QInputMethodEvent event(preedit, {});
    event.setCommitString(commit);
    QApplication::sendEvent(target, &event);
  }
  std::vector<Kind> recorded() const {
    std::vector<Kind> kinds;
    for (const AnalyticsEvent& event : analytics.sink->events) kinds.push_back(event.kind());
    return kinds;
  }
  // Shows the release notes as the menu command does.
  void requestManually() {
    // Any automatic opportunity is ended first, so the sheet can only come from the request. The
    // flag has to be set before attemptManual(), which serves a pending request.
    coordinator.invalidateOpportunity();
    coordinator.manualRequested = true;
    coordinator.attemptManual();
  }
  // Runs the sheet's deferred deletion.
  static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Order matters here too: the defaults need the folder, the coordinator needs the defaults,
  // clock and analytics, and `host` comes last so that it is destroyed while its window and
  // coordinator still exist.
  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  RecordingAnalytics analytics;
  platform::testing::FakeClock clock;
  AnnouncementCoordinator coordinator{
      AnnouncementFeed{.records = {releaseNotesItem()}},
      std::make_shared<AnnouncementReleaseState>(defaults, QStringLiteral("com.example.test"), QStringLiteral("p")),
      std::make_shared<AnnouncementFeedService>(std::make_shared<OfflineTransport>(), defaults, QStringLiteral("t")),
      kRunningAnnouncementPlatform,
      testing::kRunningVersion,
      clock,
      std::chrono::system_clock::now,
      &analytics.front};
  bool applicationActive = true;
  QWidget window;
  BlockTextView* editor = new BlockTextView;
  InputTarget* list = new InputTarget;
  QLineEdit* search = new QLineEdit;
  ComposingField* composer = new ComposingField;
  std::unique_ptr<NativeAnnouncementHost> host;
};

TEST_F(NativeAnnouncementHostTest, IsUnsafeWhileTheFocusTakesText) {
  NativeAnnouncementHost& host = makeHost(&window);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool safe;
  };
  // An idle input-method field is safe although it can take text; the host objects to the
  // composition, not to the widget. A line edit and the note editor are unsafe merely by having
  // the focus.
  const Case cases[] = {
      {"note editor", [&] { focus(editor); }, false},
      {"search field", [&] { focus(search); }, false},
      {"list", [&] { focus(list); }, true},
      {"no focus", [&] { window.setFocus(); }, true},
      {"input method idle", [&] { focus(composer); }, true},
      {"input method composing",
       [&] {
         focus(composer);
         compose(composer, QStringLiteral("ni"));
       },
       false},
      {"composition committed",
       [&] {
         focus(composer);
         compose(composer, QStringLiteral("ni"));
         // Committing arrives as an empty preedit together with the final text, and the
         // composition is over.
         compose(composer, {}, QStringLiteral("你"));
       },
       true},
      {"composition left in another widget",
       [&] {
         focus(composer);
         compose(composer, QStringLiteral("ni"));
         // The preedit in the composer is left open, yet the answer is safe, because a composition
         // counts only in the widget that has the focus.
         focus(list);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(host.isSafe(window), c.safe);
    // Ends whatever composition the case left open, so the next one starts without it.
    compose(composer, {});
  }
}

TEST_F(NativeAnnouncementHostTest, IsUnsafeWhenTheWindowIsNotInFrontAndFree) {
  NativeAnnouncementHost& host = makeHost(&window);
  QWidget settings;
  // Window-modal and a child of the tested window, so it blocks that window alone, while the
  // parentless application-modal alert blocks every window.
  QDialog sheet(&window);
  sheet.setWindowModality(Qt::WindowModal);
  QDialog alert;
  alert.setWindowModality(Qt::ApplicationModal);
  const WindowCondition cases[] = {
      {"application inactive", [&] { applicationActive = false; }, [&] { applicationActive = true; }},
      {"window hidden", [&] { window.hide(); }, [&] { window.show(); }},
      {"window minimised", [&] { window.setWindowState(Qt::WindowMinimized); },
       [&] { window.setWindowState(Qt::WindowNoState); }},
      {"settings window active",
       [&] {
         settings.show();
         activate(&settings);
       },
       [&] { settings.hide(); }},
      {"another sheet on the window", [&] { sheet.show(); }, [&] { sheet.hide(); }},
      {"application-modal dialog", [&] { alert.show(); }, [&] { alert.hide(); }},
  };
  // The list does not make the window unsafe, so a refusal below can be put down to the condition
  // under test.
  focus(list);
  for (const WindowCondition& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked before each condition as well: it shows that the previous undo really restored a safe
    // window, so one case cannot hide another.
    ASSERT_TRUE(host.isSafe(window));
    c.arrange();
    EXPECT_FALSE(host.isSafe(window));
    c.undo();
    // Hiding the settings window or a dialog does not reliably bring this window back to the
    // front, so it is activated again.
    activate(&window);
  }
  // The application is active and the window is in front at this point, so these refusals can only
  // come from the arguments passed in.
  EXPECT_FALSE(host.isSafe(window, false)) << "the given activity wins";
  EXPECT_FALSE(host.isSafe(window, true, &settings)) << "the given key window wins";
  EXPECT_TRUE(host.isSafe(window, true, &window));
}

TEST_F(NativeAnnouncementHostTest, AnEditorWithTheFocusEndsTheOpportunity) {
  makeHost(&window);
  // Stands in for the gate the lifecycle would install; with it open, the host's answer decides
  // alone.
  coordinator.ready = [] { return true; };
  // Gives the release state the notes of the running version, so an automatic pass has something
  // to show.
  coordinator.state().observe(testing::kRunningVersion, releaseNotesItem(), true);
  focus(editor);
  coordinator.activate();
  // The opportunity is over and not just waiting: leaving the editor a moment later must not bring
  // a sheet up in the middle of the user's work.
  EXPECT_FALSE(coordinator.opportunity().has_value());
  EXPECT_EQ(coordinator.presented(), std::nullopt);

  // Cleared by hand in place of a real deactivation, so that the next activate() is a fresh one.
  coordinator.active = false;
  focus(list);
  coordinator.activate();
  EXPECT_EQ(coordinator.presented(), releaseNotesItem()) << "the pending release shows on the first safe pass";
}

TEST_F(NativeAnnouncementHostTest, InputAnywhereEndsTheOpportunityAndStillArrives) {
  makeHost(&window);
  // Not yet settled: the coordinator keeps the opportunity open until input ends it.
  applicationActive = false;
  // `count` points to the counter that the input should raise in the list, which lets one loop
  // check presses, keys and wheel turns.
  struct Case {
    const char* name;
    std::function<void()> send;
    const int InputTarget::*count;
  };
  const Case cases[] = {
      {"click", [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton); }, &InputTarget::presses},
      {"right click", [&] { QTest::mouseClick(list->viewport(), Qt::RightButton); }, &InputTarget::presses},
      {"key", [&] { QTest::keyClick(list, Qt::Key_Down); }, &InputTarget::keys},
      {"wheel",
       [&] {
         const QPointF at(5, 5);
         // The angle delta of -120 is one notch of an ordinary wheel, turned downwards. The event
         // is sent to the viewport, where a real one would arrive.
         QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(list->viewport(), &wheel);
       },
       &InputTarget::wheels},
  };
  // The list takes no text, so the focus itself gives no reason to end the opportunity, and it
  // also receives the Down key.
  focus(list);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens a new opportunity for each kind of input, since the previous case ended its own.
    coordinator.active = false;
    coordinator.activate();
    ASSERT_TRUE(coordinator.opportunity().has_value());
    const int before = list->*c.count;
    c.send();
    EXPECT_FALSE(coordinator.opportunity().has_value());
    // Exactly one more than before: the filter neither swallowed the event nor caused it to be
    // delivered twice. The counters run on across cases, hence the difference.
    EXPECT_EQ(list->*c.count, before + 1);
  }
}

TEST_F(NativeAnnouncementHostTest, NativeSafeWaitsForTheWindowToSettleOnce) {
  // Hidden before the host exists, so the host cannot find the window settled when it attaches.
  window.hide();
  NativeAnnouncementHost& host = makeHost(&window);
  // No answer differs from false: it lets the coordinator keep the opportunity open, where false
  // would end it during start-up.
  EXPECT_EQ(coordinator.nativeSafe(), std::nullopt) << "hidden";
  window.show();
  applicationActive = false;
  EXPECT_EQ(coordinator.nativeSafe(), std::nullopt) << "application not active yet";
  applicationActive = true;
  activate(&window);
  focus(list);
  // The first moment with the window visible and the application active; from here on the host
  // commits itself to yes or no.
  EXPECT_EQ(coordinator.nativeSafe(), true);
  window.hide();
  applicationActive = false;
  EXPECT_EQ(coordinator.nativeSafe(), false) << "settled once, it answers from then on";

  host.attach(nullptr);
  EXPECT_EQ(coordinator.nativeSafe(), std::nullopt) << "no window";
  host.attach(&window);
  // The window is still hidden and the application inactive, the very state that gave no answer at
  // the start. False therefore shows that having settled survives the spell without a window.
  EXPECT_EQ(coordinator.nativeSafe(), false);
  // Written with this-> because the local reference hides the member. The coordinator keeps the
  // closures after the reset, so the calls below go through a host pointer that has become null.
  this->host.reset();
  EXPECT_EQ(coordinator.nativeSafe(), std::nullopt) << "host gone";
  EXPECT_FALSE(coordinator.show(releaseNotesItem(), false));
}

TEST_F(NativeAnnouncementHostTest, AManualRequestShowsOverTheEditor) {
  NativeAnnouncementHost& host = makeHost(&window);
  QWidget settings;
  // Another window in front and the focus in the editor would each rule out an automatic sheet;
  // together they show that a manual request ignores both.
  settings.show();
  activate(&settings);
  focus(editor);

  requestManually();
  QDialog* sheet = host.sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(coordinator.manualRequested);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->parentWidget(), &window);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->windowTitle(), "What's new in 1.3");
  EXPECT_EQ(sheet->size(), QSize(500, 520));
  // Equal minimum and maximum sizes keep the user from resizing the dialog.
  EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
  const Qt::WindowFlags flags = sheet->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint) || flags.testFlag(Qt::WindowMaximizeButtonHint) ||
               flags.testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("announcement-content")), nullptr);
  // One event only: the sheet was reported as shown, with the manual trigger, and nothing has been
  // reported about closing it.
  ASSERT_EQ(analytics.sink->events.size(), 1u);
  EXPECT_EQ(analytics.sink->events[0].parameters(AnalyticsAccountState::signedOut).at("trigger"), "manual");
  // Called on the host directly and as a manual presentation, so the refusal comes from the sheet
  // already up and not from the safety test.
  EXPECT_FALSE(host.show(releaseNotesItem(), false)) << "one sheet at a time";
}

TEST_F(NativeAnnouncementHostTest, AManualRequestIsRefusedWhenTheWindowCannotTakeASheet) {
  NativeAnnouncementHost& host = makeHost(&window);
  QDialog other(&window);
  other.setWindowModality(Qt::WindowModal);
  // A manual request skips the safety test, but these states leave no place to put a sheet.
  const WindowCondition cases[] = {
      {"minimised", [&] { window.setWindowState(Qt::WindowMinimized); },
       [&] { window.setWindowState(Qt::WindowNoState); }},
      {"hidden", [&] { window.hide(); }, [&] { window.show(); }},
      {"under another sheet", [&] { other.show(); }, [&] { other.hide(); }},
  };
  for (const WindowCondition& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    requestManually();
    // The coordinator must agree with the host: if it believed a refused sheet was up, it would
    // wait for a response that never comes.
    EXPECT_EQ(host.sheet(), nullptr);
    EXPECT_EQ(coordinator.presented(), std::nullopt);
    c.undo();
  }
  // Checked after all the cases, so not one refused request was recorded as shown.
  EXPECT_TRUE(analytics.sink->events.empty());
}

TEST_F(NativeAnnouncementHostTest, EveryWayOfClosingIsReportedOnce) {
  NativeAnnouncementHost& host = makeHost(&window);
  URLRecorder browser;
  struct Case {
    const char* name;
    std::function<void(QDialog&)> close;
    Kind response;
    bool opensLink;
  };
  // The first four are ways open to the user; accept() and the delete stand for code that ends the
  // dialog behind the host's back, which still has to count as dismissed. The link case alone
  // expects another response and an opened URL.
  const Case cases[] = {
      {"Done", [](QDialog& sheet) { sheet.findChild<QPushButton*>(QStringLiteral("announcement-done"))->click(); },
       Kind::announcementDismissed, false},
      {"Escape", [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }, Kind::announcementDismissed,
       false},
      {"close request", [](QDialog& sheet) { sheet.close(); }, Kind::announcementDismissed, false},
      {"reject", [](QDialog& sheet) { sheet.reject(); }, Kind::announcementDismissed, false},
      {"hidden by another path", [](QDialog& sheet) { sheet.accept(); }, Kind::announcementDismissed, false},
      {"destroyed by another path", [](QDialog& sheet) { delete &sheet; }, Kind::announcementDismissed, false},
      {"coordinator's close", [&](QDialog&) { coordinator.close(); }, Kind::announcementDismissed, false},
      {"call to action",
       [](QDialog& sheet) { sheet.findChild<QPushButton*>(QStringLiteral("announcement-cta"))->click(); },
       Kind::announcementCTATapped, true},
  };
  // Runs while the link is being opened. The presentation must be over by then, because opening a
  // browser can take the activity away from the application.
  browser.onOpen = [&] { EXPECT_EQ(coordinator.presented(), std::nullopt) << "reported before the link opens"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analytics.sink->events.clear();
    browser.opened.clear();
    requestManually();
    // A QPointer, because the dialog is deleted during the case and the check below relies on it
    // turning null.
    QPointer<QDialog> sheet = host.sheet();
    ASSERT_NE(sheet, nullptr);
    // Escape works as a shortcut, which needs the dialog to be the active window.
    activate(sheet);

    c.close(*sheet);
    // Some ways of closing end later than the call, such as Escape with its animated click, so the
    // test waits instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.sheet() == nullptr; }));
    QTest::qWait(150);  // long enough for a second, late click of an animated shortcut
    settle();
    EXPECT_EQ(sheet, nullptr) << "the host takes the dialog away";
    // The whole list is compared, so a second response, from the button and again from the dialog
    // ending, would fail as a third entry.
    EXPECT_EQ(recorded(), (std::vector<Kind>{Kind::announcementShown, c.response}));
    EXPECT_EQ(coordinator.presented(), std::nullopt);
    EXPECT_EQ(browser.opened, c.opensLink ? std::vector<QUrl>{QUrl(testing::kCTAURL)} : std::vector<QUrl>{});
    // Each way of closing marks the notes as seen, and the next round can still show them, because
    // the menu command asks for them explicitly.
    EXPECT_TRUE(coordinator.state().seen().contains("notes-1.3"));
    activate(&window);
  }
}

TEST_F(NativeAnnouncementHostTest, AHostGoingAwayClosesItsSheetAsDismissed) {
  makeHost(&window);
  requestManually();
  QPointer<QDialog> sheet = host->sheet();
  ASSERT_NE(sheet, nullptr);
  // Destroying the host must report and close the sheet itself; settle() then runs the dialog's
  // deferred deletion.
  host.reset();
  settle();
  EXPECT_EQ(sheet, nullptr) << "no orphaned modal dialog keeps the window locked";
  EXPECT_EQ(recorded(), (std::vector<Kind>{Kind::announcementShown, Kind::announcementDismissed}));
  EXPECT_EQ(coordinator.presented(), std::nullopt);

  // The coordinator is still the same one, so this also shows that the new host's closures
  // replaced those left by the old.
  makeHost(&window);
  requestManually();
  EXPECT_NE(host->sheet(), nullptr) << "a new host on the window can show again";
}

TEST_F(NativeAnnouncementHostTest, AttachingToAWindowServesAPendingRequest) {
  // Without a window the host still installs its closures, but it has nowhere to show a sheet.
  NativeAnnouncementHost& host = makeHost(nullptr);
  coordinator.manualRequested = true;
  coordinator.attemptManual();
  EXPECT_TRUE(coordinator.manualRequested) << "no window: the request waits";
  // Attaching alone serves the waiting request; the test makes no second attempt, and the flag is
  // cleared once the sheet is up.
  host.attach(&window);
  ASSERT_NE(host.sheet(), nullptr);
  EXPECT_EQ(host.sheet()->parentWidget(), &window);
  EXPECT_FALSE(coordinator.manualRequested);
}

}  // namespace
}  // namespace pallimer

#include "native_announcement_host_test.moc"
