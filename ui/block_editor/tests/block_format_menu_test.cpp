// The "Format" menu: its items and shortcuts, when it is enabled, and what its items do.
#include <QLineEdit>
#include <QMenuBar>

#include "editor_fixture.h"
#include "ui/block_editor/block_format_menu.h"

namespace pallimer::testing {
namespace {

using K = SemanticBlockKind;

// Answers the menu's two questions from plain fields, so a test can take the session away or turn
// the archive on without moving the real focus.
class FixedContext : public FormatMenuContext {
 public:
  BlockEditorSession* focusedEditorSession() const override { return session; }
  bool focusedWindowShowsArchive() const override { return archive; }
  BlockEditorSession* session = nullptr;
  bool archive = false;
};

// The base class is built first, so the session and window exist by the time the menu is made. The
// menu belongs to the window, and the fixture keeps only a plain pointer to it.
struct MenuFixture : EditorFixture {
  explicit MenuFixture(SemanticDocument document) : EditorFixture(std::move(document)) {
    context.session = &session;
    menu = new BlockFormatMenu(context, window.get());
    window->menuBar()->addMenu(menu);
    menu->refresh();
    settle();
  }
  // Members of this class are destroyed before the base class, so without the reset the window,
  // and the menu in it, would outlive the context.
  ~MenuFixture() { window.reset(); }  // the menu goes before the context it reads
  // The keys go to the text view, not to the menu, so this also tests that the shortcut is reached
  // from the editor.
  void shortcut(Qt::Key key) {
    QTest::keyClick(&view(), key, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
  }
  // Changing a field of the context sends no signal, so the menu is refreshed by hand before it is
  // asked.
  bool enabled() {
    menu->refresh();
    return menu->action(K::text)->isEnabled();
  }
  FixedContext context;
  BlockFormatMenu* menu = nullptr;
};

TEST(BlockFormatMenu, ItemsTitlesAndShortcuts) {
  MenuFixture fixture(documentOf({text("a")}));
  EXPECT_EQ(fixture.menu->title(), "Format");
  const std::pair<K, const char*> expected[] = {
      {K::text, "Ctrl+Shift+0"}, {K::heading, "Ctrl+Shift+1"}, {K::bullet, "Ctrl+Shift+7"}, {K::checkbox, "Ctrl+Shift+9"}};
  QStringList titles;
  for (const auto& [kind, keys] : expected) {
    EXPECT_EQ(fixture.menu->action(kind)->shortcut(), QKeySequence(keys));
    titles << fixture.menu->action(kind)->text();
  }
  EXPECT_EQ(titles, (QStringList{"Text", "Heading", "Bulleted List", "Checkbox"}));
}

// Choosing the kind a block already has turns it back into text. The second event therefore
// reports text, although the heading shortcut was pressed both times.
TEST(BlockFormatMenu, HeadingShortcutTwiceMakesAHeadingThenTextAgain) {
  MenuFixture fixture(documentOf({text("title")}));
  ASSERT_TRUE(fixture.enabled());
  fixture.shortcut(Qt::Key_1);
  EXPECT_EQ(kinds(fixture.shown()), std::vector<K>{K::heading});
  fixture.shortcut(Qt::Key_1);
  EXPECT_EQ(kinds(fixture.shown()), std::vector<K>{K::text});
  ASSERT_EQ(fixture.sink->events.size(), 2u);
  EXPECT_EQ(fixture.sink->events[0],
            AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::heading, AnalyticsBlockSource::formatMenu));
  EXPECT_EQ(fixture.sink->events[1],
            AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::text, AnalyticsBlockSource::formatMenu));
  EXPECT_EQ(fixture.changes.size(), 2u);
  expectMatchesFullRender(fixture);
}

TEST(BlockFormatMenu, EachKindByItsShortcutAndOneUndoStep) {
  const std::pair<Qt::Key, K> cases[] = {{Qt::Key_7, K::bullet}, {Qt::Key_9, K::checkbox}, {Qt::Key_1, K::heading}};
  for (const auto& [key, kind] : cases) {
    MenuFixture fixture(documentOf({text("one"), text("two")}));
    // In "one\ntwo" this covers positions 1 to 5, that is "ne", the line feed and "t". Touching
    // part of each block is enough to convert both, in one undo step.
    fixture.place(1, 4);  // from the first line into the second
    fixture.shortcut(key);
    EXPECT_EQ(kinds(fixture.shown()), (std::vector<K>{kind, kind}));
    EXPECT_EQ(fixture.view().editorUndoStack().count(), 1);
    fixture.undo();
    EXPECT_EQ(kinds(fixture.shown()), (std::vector<K>{K::text, K::text}));
  }
}

// Text has no other kind to fall back to, so choosing it again must leave no change, no undo step
// and no analytics event.
TEST(BlockFormatMenu, TextOnTextChangesNothing) {
  MenuFixture fixture(documentOf({text("a"), text("b")}));
  fixture.shortcut(Qt::Key_0);
  EXPECT_TRUE(fixture.changes.empty());
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 0);
  EXPECT_TRUE(fixture.sink->events.empty());
}

TEST(BlockFormatMenu, DisabledWithoutAFocusedEditorInTheArchiveOrWhileComposing) {
  MenuFixture fixture(documentOf({text("a")}));
  EXPECT_TRUE(fixture.enabled());
  fixture.context.archive = true;
  EXPECT_FALSE(fixture.enabled());
  fixture.context.archive = false;
  fixture.context.session = nullptr;
  EXPECT_FALSE(fixture.enabled());
  // The view still has the focus here; only the context reports no session, and that alone must
  // keep the shortcut from acting.
  fixture.shortcut(Qt::Key_1);
  EXPECT_TRUE(fixture.changes.empty());
  fixture.context.session = &fixture.session;
  EXPECT_TRUE(fixture.enabled());

  QInputMethodEvent preedit("ka", {});
  QApplication::sendEvent(&fixture.view(), &preedit);
  settle();
  // Read directly and not through enabled(), whose refresh would hide a missed signal.
  EXPECT_FALSE(fixture.menu->action(K::heading)->isEnabled());  // followed the session's signal
  fixture.coordinator().format(K::heading);  // invoked anyway: nothing
  EXPECT_TRUE(fixture.changes.empty());
}

// Moves the real focus while the context keeps naming the same session, so the menu can only learn
// of it from the session. Its state is read without a refresh for that reason, and leaving the
// text counts as one blur.
TEST(BlockFormatMenu, FollowsFocus) {
  MenuFixture fixture(documentOf({text("a")}));
  QLineEdit* other = new QLineEdit(fixture.window.get());
  other->show();
  other->setFocus();
  settle();
  EXPECT_FALSE(fixture.session.canFormat());
  EXPECT_FALSE(fixture.menu->action(K::text)->isEnabled());
  EXPECT_EQ(fixture.blurCount, 1);
  fixture.view().setFocus();
  settle();
  EXPECT_TRUE(fixture.menu->action(K::text)->isEnabled());
}

}  // namespace
}  // namespace pallimer::testing
