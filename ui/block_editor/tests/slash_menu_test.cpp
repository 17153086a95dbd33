// The slash menu: when typing opens, narrows and closes it, its keys, picking a kind, and where its
// panel goes.
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QScrollBar>

#include "editor_fixture.h"
#include "ui/block_editor/slash_menu_frame.h"
#include "ui/block_editor/slash_menu_panel.h"

namespace pallimer::testing {
namespace {

using K = SemanticBlockKind;

// Keeps the matches' order, so one comparison covers which kinds are offered and where each
// stands; the tests that pick by row number rely on that order.
std::vector<K> matchKinds(const EditorFixture& fixture) {
  std::vector<K> out;
  for (const auto& command : fixture.coordinator().slashMenu().matches) out.push_back(command.kind);
  return out;
}

TEST(SlashMenu, SlashAtAWordStartOpensTheMenuWithTheOtherKinds) {
  EditorFixture fixture(documentOf({text("")}));
  fixture.type("/");
  EXPECT_TRUE(fixture.coordinator().slashMenu().range.has_value());
  // Rows stand in the same order as the matches: row 0 is the heading, row 1 the bullet and row 2
  // the checkbox.
  EXPECT_EQ(matchKinds(fixture), (std::vector<K>{K::heading, K::bullet, K::checkbox}));
  QWidget* panel = fixture.coordinator().slashPresenter().panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), &fixture.view());  // typing goes on in the text
  const auto& rows = fixture.coordinator().slashPresenter().rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0]->isHighlighted());
  // The highlighted row alone adds ", selected" to its name, so a screen reader can tell it from
  // the plain name of the row below.
  EXPECT_EQ(rows[0]->accessibleName(), "Heading, Ctrl+Shift+1, selected");
  EXPECT_EQ(rows[1]->accessibleName(), "Bulleted List, Ctrl+Shift+7");
  // Positions are spoken from one while highlightedIndex counts from zero: index 0 of three
  // matches reads "1 of 3".
  EXPECT_EQ(fixture.coordinator().slashPresenter().lastAnnouncement(), "Block types. Heading. 1 of 3.");
  EXPECT_EQ(panel->accessibleDescription(), "Block types. Heading. 1 of 3.");

  // The counter-case: the slash follows a letter, not a word start, so it stays plain text and no
  // range is set.
  EditorFixture afterLetter(documentOf({text("")}));
  afterLetter.type("a/");
  EXPECT_FALSE(afterLetter.coordinator().slashMenu().range.has_value());
}

TEST(SlashMenu, QueryNarrowsReturnAppliesAsOneUndoStep) {
  EditorFixture fixture(documentOf({text("intro"), text("")}));
  // "intro" is five units and the line feed one, so offset 6 is the start of the empty second
  // line.
  fixture.place(6);
  fixture.type("/che");
  EXPECT_EQ(matchKinds(fixture), std::vector<K>{K::checkbox});
  fixture.key(Qt::Key_Return);
  EXPECT_FALSE(fixture.coordinator().slashMenu().range.has_value());
  EXPECT_EQ(kinds(fixture.shown()), (std::vector<K>{K::text, K::checkbox}));
  // The pick takes the typed "/che" out together with the change of kind; the line feed before the
  // block stays.
  EXPECT_EQ(fixture.text(), u"intro\n");
  ASSERT_EQ(fixture.sink->events.size(), 1u);
  EXPECT_EQ(fixture.sink->events[0],
            AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::checkbox, AnalyticsBlockSource::slashMenu));
  expectMatchesFullRender(fixture);
  // A single undo brings back both the query and the text kind, because the removal and the change
  // of kind share one record. The typing of "/che" has a record of its own and is left in place.
  fixture.undo();
  EXPECT_EQ(fixture.text(), u"intro\n/che");
  EXPECT_EQ(kinds(fixture.shown()), (std::vector<K>{K::text, K::text}));
}

TEST(SlashMenu, WhatClosesIt) {
  // One way to close the menu: `act` runs on a fresh editor in which "/h" has just been typed, and
  // `name` marks the failing case in the output.
  struct Case {
    const char* name;
    std::function<void(EditorFixture&)> act;
  };
  // The backspace case needs two presses: the first removes "h" and leaves "/" open with an empty
  // query, the second removes the slash itself. In the no-match case the query becomes "hx", which
  // fits none of the kinds.
  const Case cases[] = {
      {"space", [](EditorFixture& f) { f.type(" "); }},
      {"escape", [](EditorFixture& f) { f.key(Qt::Key_Escape); }},
      {"backspace over the slash", [](EditorFixture& f) { f.key(Qt::Key_Backspace); f.key(Qt::Key_Backspace); }},
      {"caret before the slash", [](EditorFixture& f) { f.place(0); }},
      {"no match", [](EditorFixture& f) { f.type("x"); }},
      {"a format change", [](EditorFixture& f) { f.coordinator().format(K::bullet); }},
  };
  for (const Case& c : cases) {
    EditorFixture fixture(documentOf({text("")}));
    fixture.type("/h");
    // Without this precondition a menu that failed to open would pass the checks for a closed one.
    ASSERT_TRUE(fixture.coordinator().slashMenu().range.has_value()) << c.name;
    c.act(fixture);
    EXPECT_FALSE(fixture.coordinator().slashMenu().range.has_value()) << c.name;
    EXPECT_EQ(fixture.coordinator().slashPresenter().panel(), nullptr) << c.name;
  }
  // The opposite of the cases above: deleting from "/he" leaves "/h", so the menu stays and its
  // query shrinks with the text.
  EditorFixture kept(documentOf({text("")}));
  kept.type("/he");
  kept.key(Qt::Key_Backspace);  // a query letter: still open
  EXPECT_EQ(kept.coordinator().slashMenu().query, "h");
}

TEST(SlashMenu, ArrowsMoveTheHighlightWithoutWrapping) {
  EditorFixture fixture(documentOf({text("")}));
  fixture.type("/");
  // The highlight starts at 0, so Up has nowhere to go and must not jump to the last row.
  fixture.key(Qt::Key_Up);
  EXPECT_EQ(fixture.coordinator().slashMenu().highlightedIndex, 0);
  // Four presses are more than three rows can take: the index goes 0, 1, 2 and then stays at 2.
  for (int i = 0; i < 4; ++i) fixture.key(Qt::Key_Down);
  EXPECT_EQ(fixture.coordinator().slashMenu().highlightedIndex, 2);
  EXPECT_EQ(fixture.coordinator().slashPresenter().lastAnnouncement(), "Block types. Checkbox. 3 of 3.");
  EXPECT_TRUE(fixture.coordinator().slashPresenter().rows()[2]->isHighlighted());
  // Tab picks the highlighted row just as Return does, and the slash leaves the text with it.
  fixture.key(Qt::Key_Tab);
  EXPECT_EQ(kinds(fixture.shown()), std::vector<K>{K::checkbox});
  EXPECT_EQ(fixture.text(), u"");
}

TEST(SlashMenu, AClickOnARowPicks) {
  EditorFixture fixture(documentOf({text("")}));
  fixture.type("/");
  SlashMenuRow* bulletRow = fixture.coordinator().slashPresenter().rows()[1];
  // Sent straight to the row; whether the window system leaves the focus alone is checked under X11.
  const QPointF inside(10, 10);
  // `button` is the one that caused the event and `buttons` those held afterwards, hence left and
  // left for the press but left and none for the release.
  QMouseEvent press(QEvent::MouseButtonPress, inside, bulletRow->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, bulletRow->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers at once and does not take ownership, so events on the stack are fine here;
  // postEvent would need them on the heap.
  QApplication::sendEvent(bulletRow, &press);
  QApplication::sendEvent(bulletRow, &release);
  settle();
  EXPECT_EQ(kinds(fixture.shown()), std::vector<K>{K::bullet});
  EXPECT_EQ(fixture.coordinator().slashPresenter().panel(), nullptr);
  // Asks the window for its own focus widget, which does not depend on the window being the active
  // one, unlike QApplication::focusWidget().
  EXPECT_EQ(fixture.window->focusWidget(), &fixture.view());
}

TEST(SlashMenu, RowsAreMenuItemsThatPressToPick) {
  EditorFixture fixture(documentOf({text("")}));
  fixture.type("/");
  // Qt keeps the interface in its own cache, so the test must not delete it.
  QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(fixture.coordinator().slashPresenter().panel());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->role(), QAccessible::PopupMenu);
  EXPECT_EQ(panel->text(QAccessible::Name), "Block types");
  QAccessibleInterface* row = QAccessible::queryAccessibleInterface(fixture.coordinator().slashPresenter().rows()[2]);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->role(), QAccessible::MenuItem);
  EXPECT_EQ(row->text(QAccessible::Name), "Checkbox, Ctrl+Shift+9");
  // The highlight is still on row 0 while the action goes to row 2: a press picks the row it is
  // sent to, not the highlighted one.
  row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(kinds(fixture.shown()), std::vector<K>{K::checkbox});
}

TEST(SlashMenu, WithTheMenuClosedKeysGoToTheText) {
  EditorFixture fixture(documentOf({text("ab")}));
  fixture.place(1);
  // Return splits "ab" after the "a", and Tab then puts a tab character at the start of the new
  // line, so neither key is swallowed by a closed menu.
  fixture.key(Qt::Key_Return);
  fixture.key(Qt::Key_Tab);
  EXPECT_EQ(fixture.text(), u"a\n\tb");
}

TEST(SlashMenuFrame, PlacementInScreenCoordinates) {
  const QRectF window(0, 0, 480, 360);
  // Four rows of 32 plus 8 of padding above and below give 144.
  const QSizeF four = slashMenuSize(4);
  EXPECT_EQ(four, QSizeF(280, 144));
  // `slash` is the slash's own rectangle, `visible` the part of the text in view and `window` the
  // whole window; no expected frame means there is no place for the panel.
  struct Case {
    const char* name;
    QRectF slash, visible, window;
    std::optional<QRectF> expected;
  };
  // The gap to the slash is 4 and the margin to the edges 8. Below: 50 + 17 + 4 = 71. Near the
  // bottom, 321 + 144 would pass 360, so the panel goes above: 300 - 4 - 144 = 152. At the right
  // edge x is pulled back to 480 - 8 - 280 = 192. In a window 200 wide the width shrinks to 184.
  // In an area 100 high neither side has room, so the panel takes 100 - 16 = 84 and covers the
  // slash. With 16 in either direction the margins leave nothing.
  const Case cases[] = {
      {"below", {100, 50, 8, 17}, window, window, QRectF(100, 71, 280, 144)},
      {"above near the bottom", {100, 300, 8, 17}, window, window, QRectF(100, 152, 280, 144)},
      {"right edge", {400, 50, 8, 17}, window, window, QRectF(192, 71, 280, 144)},
      {"narrow window", {20, 50, 8, 17}, {0, 0, 200, 360}, {0, 0, 200, 360}, QRectF(8, 71, 184, 144)},
      {"short visible area", {10, 10, 8, 17}, {0, 0, 480, 100}, window, QRectF(10, 8, 280, 84)},
      {"slash out of sight", {10, 400, 8, 17}, window, window, std::nullopt},
      {"visible 16 high", {10, 0, 8, 17}, {0, 0, 480, 16}, window, std::nullopt},
      {"window 16 wide", {0, 10, 8, 17}, {0, 0, 16, 360}, {0, 0, 16, 360}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slashMenuFrame(c.slash, c.visible, c.window, four), c.expected) << c.name;
  }
}

TEST(SlashMenuFrame, RowsFromTheTop) {
  EXPECT_EQ(slashMenuRowRect(0, 280), QRectF(4, 8, 272, 32));
  // Row 3 starts at 8 + 3 * 32 = 104; the width is 280 less 4 on each side.
  EXPECT_EQ(slashMenuRowRect(3, 280), QRectF(4, 104, 272, 32));
}

TEST(SlashMenu, ThePanelSitsBelowTheSlashInsideTheWindow) {
  EditorFixture fixture(documentOf({text("")}));
  fixture.type("/");
  QWidget* panel = fixture.coordinator().slashPresenter().panel();
  ASSERT_NE(panel, nullptr);
  const QRect caret = fixture.view().cursorRect();
  // cursorRect() is in the viewport's coordinates, so the viewport does the mapping; a top-level
  // panel's geometry is on the screen.
  const QPoint slashBottom = fixture.view().viewport()->mapToGlobal(caret.bottomLeft());
  EXPECT_GE(panel->geometry().top(), slashBottom.y());
  // Three rows: 3 * 32 + 16 = 112.
  EXPECT_EQ(panel->geometry().size(), QSize(280, 112));
  const QRect window(fixture.window->mapToGlobal(QPoint(0, 0)), fixture.window->size());
  EXPECT_TRUE(window.contains(panel->geometry()));
  // Two separate guards: this flag keeps the window from taking the focus at all, and the
  // attribute below keeps showing it from activating it. Typing goes on in the text only while the
  // editor's window stays active.
  EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
}

}  // namespace
}  // namespace pallimer::testing

namespace pallimer::testing {
namespace {

TEST(SlashMenu, ThePanelFollowsTheWindowAndTheScrolledText) {
  EditorFixture fixture(documentOf({text("")}));
  fixture.type("/");
  QWidget* panel = fixture.coordinator().slashPresenter().panel();
  ASSERT_NE(panel, nullptr);
  // The width is read below through the pointer taken before the resize, so the panel has to be
  // placed anew as the same widget, not replaced by another.
  fixture.window->resize(200, 360);
  ASSERT_NE(fixture.coordinator().slashPresenter().panel(), nullptr);
  EXPECT_EQ(panel->width(), 184);  // the window's width less 16

  std::vector<SemanticContainer> lines(60, text("line"));
  // The vector was filled with copies of one container; each line gets the result of a text() call
  // of its own instead.
  for (auto& line : lines) line = text("line");
  lines.push_back(text(""));
  EditorFixture scrolled(documentOf(lines));
  // Sixty lines of "line" and a line feed make 300 units, so the caret lands in the empty last
  // line, where a slash starts a word.
  scrolled.place(static_cast<std::int64_t>(scrolled.text().size()));
  scrolled.type("/");
  ASSERT_TRUE(scrolled.coordinator().slashMenu().range.has_value());
  scrolled.view().verticalScrollBar()->setValue(0);  // the slash leaves the visible text
  EXPECT_FALSE(scrolled.coordinator().slashMenu().range.has_value());
  EXPECT_EQ(scrolled.coordinator().slashPresenter().panel(), nullptr);
}

TEST(SlashMenu, TheWindowLosingActivationClosesIt) {
  EditorFixture fixture(documentOf({text("")}));
  fixture.type("/");
  // Sent by hand, so the test does not depend on a window system that really switches windows.
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(fixture.window.get(), &deactivate);
  EXPECT_FALSE(fixture.coordinator().slashMenu().range.has_value());
}

}  // namespace
}  // namespace pallimer::testing

namespace pallimer::testing {
namespace {

TEST(SlashMenuPresenter, AHighlightOutsideTheMatchesHighlightsNoRow) {
  EditorFixture fixture(documentOf({text("/")}));
  blockediting::SlashMenuState state;
  // Start 0 and length 1: the "/" that the document really holds, so the presenter finds a place
  // for the panel.
  state.range = TextRange{0, 1};
  state.filter("");
  // Three matches end at index 2, so 5 points at no row.
  state.highlightedIndex = 5;
  SlashMenuPresenter presenter;
  ASSERT_TRUE(presenter.show(state, fixture.view(), [](SemanticBlockKind) {}));
  ASSERT_EQ(presenter.rows().size(), 3u);
  for (const SlashMenuRow* row : presenter.rows()) EXPECT_FALSE(row->isHighlighted());
  // With no highlighted match the name between the points is empty, and the index is read out
  // unclamped: 5 + 1 = 6.
  EXPECT_EQ(presenter.lastAnnouncement(), "Block types. . 6 of 3.");
  presenter.hide();
  EXPECT_EQ(presenter.panel(), nullptr);
  EXPECT_TRUE(presenter.lastAnnouncement().isEmpty());
  presenter.hide();  // nothing shown: harmless
}

TEST(SlashMenuPresenter, RefusesWithoutFocusOrPlaceAndAcceptsAClosedState) {
  EditorFixture fixture(documentOf({text("/")}));
  SlashMenuPresenter presenter;
  // A state without a range asks for nothing to be shown, so success here means "hidden" and not
  // "visible".
  EXPECT_TRUE(presenter.show(blockediting::SlashMenuState{}, fixture.view(), {}));  // closed: hidden
  blockediting::SlashMenuState state;
  state.range = TextRange{1, 0};  // at the end of the text: no "/" to stand by
  state.filter("");
  EXPECT_FALSE(presenter.show(state, fixture.view(), {}));
  // The range is good again, which leaves the focus in the other field as the reason for the
  // refusal below.
  state.range = TextRange{0, 1};
  // The window is the parent and deletes the field.
  QLineEdit* other = new QLineEdit(fixture.window.get());
  other->show();
  other->setFocus();
  EXPECT_FALSE(presenter.show(state, fixture.view(), {}));
  EXPECT_EQ(presenter.panel(), nullptr);
}

}  // namespace
}  // namespace pallimer::testing
