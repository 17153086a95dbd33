// The editor under a real X server: the "Format" shortcuts and typing arrive as real key events, a
// click on a slash-menu row leaves the focus in the text, and screenshots of the editor are kept in
// the build tree to be looked at. Needs Xvfb and xdotool; without them the tests are skipped.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "app/analytics/recording_analytics_sink.h"
#include "document_fixtures.h"
#include "ui/block_editor/block_editor.h"
#include "ui/block_editor/block_editor_coordinator.h"
#include "ui/block_editor/block_editor_session.h"
#include "ui/block_editor/block_format_menu.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/block_editor/slash_menu_panel.h"
#include "ui/note_views/tests/screenshots.h"
#include "ui/note_views/tests/x_server.h"

namespace pallimer {
namespace {

using namespace blockediting::testing;
using K = blockediting::SemanticBlockKind;

using testing::reaches;
using testing::XServer;

// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes ownership of
// the environment and deletes it, so the pointer is kept just to have something to initialise.
[[maybe_unused]] ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new XServer("block_editor_x11_test"));

// Blocks until xdotool exits, and this process handles no events meanwhile; callers therefore poll
// for the effect afterwards. The assertion returns from this helper only, so a failed call does
// not end the test that made it.
void xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

// Answers with one fixed session, so the menu's target does not hang on finding the focused
// editor. The session is not owned and must outlive this object.
class SessionContext : public FormatMenuContext {
 public:
  explicit SessionContext(BlockEditorSession* session) : session_(session) {}
  BlockEditorSession* focusedEditorSession() const override { return session_; }
  bool focusedWindowShowsArchive() const override { return false; }

 private:
  BlockEditorSession* session_;
};

// Member order matters: `session` is built from `analytics`, and `context` takes the session's
// address. The window comes after them, so it goes first on destruction and takes the editor and
// the menu, its children, with it while the session is still alive.
struct X11Editor {
  explicit X11Editor(blockediting::SemanticDocument document) : context(&session) {
    editor = new BlockEditor({std::move(document), document::NoteFontStyle::sansSerif, true, true}, &session,
                             {[this](const blockediting::SemanticDocument& changed) { changes.push_back(changed); }, {}, {}, {}},
                             &window);
    window.setCentralWidget(editor);
    menu = new BlockFormatMenu(context, &window);
    window.menuBar()->addMenu(menu);
    window.resize(520, 380);
    // At (40, 40) with a size of 520 by 380 the window ends at (560, 420), inside the 640 by 480
    // that screenshot() grabs.
    window.move(40, 40);
    window.show();
    window.activateWindow();
    // xdotool sends its keys to whichever window has the X focus, so they would be lost if a test
    // started before the window is active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    editor->textView()->setFocus();
    QTest::qWait(100);
  }
  // Dereferences without a check: it is for use once the editor has rendered a document.
  const blockediting::SemanticDocument& shown() const { return *editor->coordinator().renderedDocument(); }
  void screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(PALLIMER_ARTEFACT_DIR));
    const QString path = QStringLiteral(PALLIMER_ARTEFACT_DIR) + QLatin1Char('/') + name;
    // Window id 0 means the whole screen. The slash menu is a window of its own, so a grab of the
    // editor's widget alone would miss it.
    EXPECT_TRUE(window.screen()->grabWindow(0, 0, 0, 640, 480).save(path));
  }

  RecordingAnalytics recording;
  // This and `analytics` are aliases into `recording`, which has to be declared before them.
  std::shared_ptr<RecordingAnalyticsSink>& sink = recording.sink;
  Analytics& analytics = recording.front;
  BlockEditorSession session{analytics};
  SessionContext context;
  QMainWindow window;
  // Owned by the window once it is the central widget; not to be deleted here.
  BlockEditor* editor = nullptr;
  BlockFormatMenu* menu = nullptr;
  std::vector<blockediting::SemanticDocument> changes;
};

TEST(X11Editor, FormatShortcutsFireFromRealKeyEvents) {
  if (!XServer::installed()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  if (!XServer::ready()) return;
  X11Editor fixture(documentOf({text("Groceries")}));
  // If formatting were not possible now, missing shortcuts would look like lost key events.
  ASSERT_TRUE(fixture.session.canFormat());
  // A function and not a value, because reaches() has to read the kinds again while the key event
  // is still on its way through the server.
  const auto shownKinds = [&] { return kinds(fixture.shown()); };
  xdotool({"key", "--clearmodifiers", "ctrl+shift+1"});
  EXPECT_TRUE(reaches(shownKinds, std::vector<K>{K::heading}));
  // The same shortcut on a block that already has the kind turns it back into text.
  xdotool({"key", "--clearmodifiers", "ctrl+shift+1"});
  EXPECT_TRUE(reaches(shownKinds, std::vector<K>{K::text}));
  xdotool({"key", "--clearmodifiers", "ctrl+shift+7"});
  EXPECT_TRUE(reaches(shownKinds, std::vector<K>{K::bullet}));
  xdotool({"key", "--clearmodifiers", "ctrl+shift+9"});
  EXPECT_TRUE(reaches(shownKinds, std::vector<K>{K::checkbox}));
  xdotool({"key", "--clearmodifiers", "ctrl+shift+0"});
  EXPECT_TRUE(reaches(shownKinds, std::vector<K>{K::text}));
  // Five key presses and five real changes of kind (heading, text, bullet, checkbox, text), so a
  // shortcut that fired twice or was reported twice would show up here.
  EXPECT_EQ(fixture.sink->events.size(), 5u);
}

TEST(X11Editor, TypingAndTheSlashMenuUnderARealServer) {
  if (!XServer::installed()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  if (!XServer::ready()) return;
  X11Editor fixture(documentOf({heading("Weekend"), text("Plan the trip"), bullet("Tickets"), bullet("Hotel"),
                                checkbox("Pack the bags", true), checkbox("Water the plants"), text("")}));
  const auto lastText = [&] { return texts(fixture.shown()).back(); };
  const auto panelShown = [&] { return fixture.editor->coordinator().slashPresenter().panel() != nullptr; };
  // The trailing space matters: the slash typed next has to stand at the start of a word to open
  // the menu.
  xdotool({"type", "--delay", "20", "Notes "});
  EXPECT_TRUE(reaches(lastText, "Notes "));
  xdotool({"type", "/"});
  ASSERT_TRUE(reaches(panelShown, true));
  QWidget* panel = fixture.editor->coordinator().slashPresenter().panel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  // Being exposed does not mean that the pixels are on the screen yet; the pause lets them arrive
  // before the grab.
  QTest::qWait(200);
  fixture.screenshot(QStringLiteral("block_editor_slash_menu.png"));

  // A click on a row picks its kind and leaves the keyboard focus in the text.
  SlashMenuRow* bulletRow = fixture.editor->coordinator().slashPresenter().rows()[1];
  // xdotool moves the pointer in screen coordinates, so the row's centre is mapped out of the
  // widget's own.
  const QPoint target = bulletRow->mapToGlobal(bulletRow->rect().center());
  xdotool({"mousemove", QString::number(target.x()), QString::number(target.y()), "click", "1"});
  EXPECT_TRUE(reaches([&] { return kinds(fixture.shown()).back(); }, K::bullet));
  EXPECT_EQ(QApplication::focusWidget(), fixture.editor->textView());
  // The real proof of the focus: keys sent after the click still reach the text, directly after
  // "Notes ", since the pick removed the slash.
  xdotool({"type", "--delay", "20", "done"});
  EXPECT_TRUE(reaches(lastText, "Notes done"));
  QTest::qWait(200);
  fixture.screenshot(QStringLiteral("block_editor.png"));

  // A middle click pastes the X11 selection as plain text, through the edit model.
  QGuiApplication::clipboard()->setText(QStringLiteral(" soon"), QClipboard::Selection);
  BlockTextView& view = *fixture.editor->textView();
  // 40 to the right of the caret is past the last character but on the same line, so the click
  // puts the paste at the end of the text. Button 2 below is the middle one.
  const QPoint end = view.viewport()->mapToGlobal(view.cursorRect().center() + QPoint(40, 0));
  xdotool({"mousemove", QString::number(end.x()), QString::number(end.y()), "click", "2"});
  EXPECT_TRUE(reaches(lastText, "Notes done soon"));
  EXPECT_EQ(kinds(fixture.shown()).back(), K::bullet);
}

// On a server without a compositing manager the panel's transparent pixels would be drawn black:
// it is opaque there, so its corners show its own page, kept as slash-menu-panel.png.
TEST(X11Editor, TheSlashMenuPanelHasNoBlackCornersWithoutACompositingManager) {
  if (!XServer::installed()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  if (!XServer::ready()) return;
  X11Editor fixture(documentOf({text("Groceries"), text("")}));
  // The last block is empty, so the slash stands at a word start and opens the menu.
  xdotool({"type", "/"});
  ASSERT_TRUE(reaches([&] { return fixture.editor->coordinator().slashPresenter().panel() != nullptr; }, true));
  auto* panel = qobject_cast<SlashMenuPanel*>(fixture.editor->coordinator().slashPresenter().panel());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  QTest::qWait(200);
  // The choice is made by whether the server has a compositing manager, and this one has none.
  EXPECT_FALSE(panel->isRounded());

  const QRect area(panel->mapToGlobal(QPoint(0, 0)), panel->size());
  // Grabbed from the screen and not rendered from the widget, because the black would appear only
  // in what the server displays.
  const QImage image = testing::saveScreenshot(
      panel->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(),
      QStringLiteral("slash-menu-panel.png"));
  const qreal ratio = image.devicePixelRatio();
  const QPoint inset(2, 2);
  // A QRect's right and bottom are its last pixels: 280 wide, the top right corner is (279, 0)
  // from the origin, and the inset of 2 moves it inwards to (277, 2).
  for (const QPoint corner : {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
    const QPoint inside = (corner - area.topLeft()) + QPoint(corner.x() == area.left() ? inset.x() : -inset.x(),
                                                              corner.y() == area.top() ? inset.y() : -inset.y());
    // The image counts device pixels, hence the ratio. Grey runs from 0 for black to 255 for
    // white, so 180 asks for a light page.
    EXPECT_GT(qGray(image.pixel(inside * ratio)), 180) << "corner at " << inside.x() << "," << inside.y();
  }
}

}  // namespace
}  // namespace pallimer
