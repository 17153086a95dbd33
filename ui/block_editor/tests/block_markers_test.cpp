// Bullet and checkbox markers: their boxes, clicks on them, their accessibility elements, and the
// left arrow at the very start of the text.
#include <QAccessibleActionInterface>

#include "editor_fixture.h"

namespace pallimer::testing {
namespace {

using K = SemanticBlockKind;

// Only the height comes from the marker box; `x` is used as given, so a test can aim across the
// gutter. The point is rounded to whole pixels: 2.5 becomes 3 and 19.5 becomes 20. A missing box
// fails the test without stopping it, and the click then lands at height 0.
QPoint markerPoint(const EditorFixture& fixture, std::size_t line, qreal x) {
  const auto box = fixture.view().markerRect(fixture.view().paragraphs()[line]);
  EXPECT_TRUE(box.has_value());
  return QPointF(x, box ? box->center().y() : 0).toPoint();
}

// The clicks go near the left edge, the middle and the right edge of the gutter, each in a new
// fixture, so exactly one change and one event are expected every time. The caret starts in the
// other line, where a click handled as ordinary text input would not leave it.
TEST(BlockMarkers, AClickInACheckboxGutterTogglesItAndKeepsTheCaret) {
  for (const qreal x : {2.5, 11.0, 19.5}) {
    EditorFixture fixture(documentOf({text("intro"), checkbox("task")}));
    fixture.place(2);
    QTest::mouseClick(fixture.view().viewport(), Qt::LeftButton, Qt::NoModifier, markerPoint(fixture, 1, x));
    ASSERT_EQ(fixture.changes.size(), 1u) << x;
    EXPECT_EQ(checkedStates(fixture.changes.back())[1], std::optional<bool>(true));
    EXPECT_EQ(fixture.view().selectionRange(), TextRange::caret(2));
    using Parameters = std::map<std::string, std::string>;
    ASSERT_EQ(fixture.sink->events.size(), 1u);
    EXPECT_EQ(rawValue(fixture.sink->events[0].name()), "Editor.checkboxToggled");
    // The event carries the state after the click: the box starts unchecked, so `checked` is
    // "true".
    EXPECT_EQ(fixture.sink->events[0].parameters(AnalyticsAccountState::signedOut),
              (Parameters{{"accountState", "signedOut"}, {"checked", "true"}}));
    // The view's own paragraph list has to follow the toggle too, not just the published document.
    EXPECT_TRUE(fixture.view().paragraphs()[1].checked.value_or(false));
    expectMatchesFullRender(fixture);
  }
}

// A bullet has nothing to toggle, so the click counts as one in the text: "intro" and its line
// break take offsets 0 to 5, and the item starts at 6.
TEST(BlockMarkers, AClickInABulletGutterPlacesTheCaret) {
  EditorFixture fixture(documentOf({text("intro"), bullet("item")}));
  fixture.place(0);
  QTest::mouseClick(fixture.view().viewport(), Qt::LeftButton, Qt::NoModifier, markerPoint(fixture, 1, 10));
  EXPECT_TRUE(fixture.changes.empty());
  EXPECT_EQ(fixture.view().selectionRange(), TextRange::caret(6));
}

// An empty last line has no character of its own to measure, yet its marker needs a full box, a
// working toggle and a name in place of the missing text.
TEST(BlockMarkers, AnEmptyLastCheckboxHasABoxTogglesAndIsNamedCheckbox) {
  EditorFixture fixture(documentOf({text("intro"), checkbox("")}));
  const auto& paragraph = fixture.view().paragraphs()[1];
  // `characterCount` includes the final paragraph separator, so one less is the end of the text:
  // "intro", a line break and the separator make 7, and the empty line starts at 6.
  EXPECT_EQ(paragraph.range.location, fixture.view().document()->characterCount() - 1);
  const auto box = fixture.view().markerRect(paragraph);
  ASSERT_TRUE(box.has_value());
  EXPECT_GE(box->height(), 18);
  EXPECT_EQ(box->width(), 18);
  EXPECT_EQ(box->left(), 2);

  auto elements = fixture.view().checkboxAccessibleElements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0]->role(), QAccessible::CheckBox);
  EXPECT_EQ(elements[0]->text(QAccessible::Name), "Checkbox");
  EXPECT_FALSE(elements[0]->state().checked);
  EXPECT_FALSE(elements[0]->state().disabled);
  // Pressing through accessibility has to publish a change just as a mouse click does.
  elements[0]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(fixture.changes.size(), 1u);
  const auto again = fixture.view().checkboxAccessibleElements();
  EXPECT_EQ(again[0], elements[0]);  // kept while the checkbox exists
  EXPECT_TRUE(again[0]->state().checked);

  // `box` is a copy taken before the first toggle; it still fits because checking an empty line
  // does not move it.
  QTest::mouseClick(fixture.view().viewport(), Qt::LeftButton, Qt::NoModifier, box->center().toPoint());
  EXPECT_EQ(fixture.changes.size(), 2u);
}

// Starting at -1 lets a first box at height 0 pass. The heading is expected to have a box as well,
// although it is neither a bullet nor a checkbox.
TEST(BlockMarkers, BoxesAreAtLeastEighteenPixelsTallAndFollowTheirLines) {
  EditorFixture fixture(documentOf({bullet("a"), heading("b"), checkbox("c")}));
  qreal previousTop = -1;
  for (const auto& paragraph : fixture.view().paragraphs()) {
    const auto box = fixture.view().markerRect(paragraph);
    ASSERT_TRUE(box.has_value());
    EXPECT_GE(box->height(), 18);
    EXPECT_GT(box->top(), previousTop);
    previousTop = box->top();
  }
}

// The checkbox comes after any other children of the text area. Assistive tools walk the tree both
// ways, so `child`, `parent` and `indexOfChild` must agree with each other.
TEST(BlockMarkers, CheckboxElementsAreChildrenOfTheTextArea) {
  EditorFixture fixture(documentOf({text("intro"), checkbox("buy milk", true)}));
  QAccessibleInterface* area = QAccessible::queryAccessibleInterface(fixture.view().viewport());
  ASSERT_NE(area, nullptr);
  ASSERT_GE(area->childCount(), 1);
  QAccessibleInterface* last = area->child(area->childCount() - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->role(), QAccessible::CheckBox);
  EXPECT_EQ(last->text(QAccessible::Name), "buy milk");
  EXPECT_TRUE(last->state().checked);
  EXPECT_EQ(last->parent(), area);
  EXPECT_EQ(area->indexOfChild(last), area->childCount() - 1);
  EXPECT_TRUE(last->rect().isValid());
}

// Elements belong to their checkbox, not to a position in the list: once "one" becomes plain text,
// "two" moves from index 1 to 0 and must still be the same object, or a client holding it would
// lose it.
TEST(BlockMarkers, CheckboxElementsFollowTheirCheckboxes) {
  EditorFixture fixture(documentOf({checkbox("one"), checkbox("two")}));
  const auto first = fixture.view().checkboxAccessibleElements();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1]->text(QAccessible::Name), "two");
  fixture.place(0);
  fixture.coordinator().format(K::text);  // the first line leaves the checkboxes
  const auto second = fixture.view().checkboxAccessibleElements();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], first[1]);
}

// The fixture itself allows editing; the strong mark on the second line is what makes the document
// read-only, and that reaches the checkbox in the other line.
TEST(BlockMarkers, ReadOnlyCheckboxesAreDisabledAndTakeNoToggle) {
  SemanticDocument marked = documentOf({checkbox("task"), text("bold")});
  marked.containers[1].runs[0].marks.push_back(blockediting::SemanticMark::strong());
  EditorFixture fixture(marked);
  const auto elements = fixture.view().checkboxAccessibleElements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_TRUE(elements[0]->state().disabled);
  QTest::mouseClick(fixture.view().viewport(), Qt::LeftButton, Qt::NoModifier, markerPoint(fixture, 0, 10));
  EXPECT_TRUE(fixture.changes.empty());
}

// Each case but the first changes one condition, and each of those changes alone must keep the key
// from leaving the editor. With the caret at 1, for instance, Left still has a character to cross.
TEST(BlockMarkers, LeftAtTheStartReturnsToTheTimelineOnlyWhenPlain) {
  struct Case {
    const char* name;
    TextRange selection;
    Qt::KeyboardModifiers modifiers;
    bool readOnly;
    bool returns;
  };
  const Case cases[] = {
      {"plain", {0, 0}, Qt::NoModifier, false, true},
      {"shift", {0, 0}, Qt::ShiftModifier, false, false},
      {"control", {0, 0}, Qt::ControlModifier, false, false},
      {"alt", {0, 0}, Qt::AltModifier, false, false},
      {"selection from 0", {0, 2}, Qt::NoModifier, false, false},
      {"caret at 1", {1, 0}, Qt::NoModifier, false, false},
      {"read-only", {0, 0}, Qt::NoModifier, true, false},
  };
  for (const Case& c : cases) {
    EditorFixture fixture(documentOf({text("abc")}), !c.readOnly);
    fixture.place(c.selection.location, c.selection.length);
    fixture.key(Qt::Key_Left, c.modifiers);
    EXPECT_EQ(fixture.timelineCount, c.returns ? 1 : 0) << c.name;
  }
  // During a composition the arrow key belongs to the preedit text, even with the caret at 0.
  // `sendEvent` delivers at once, so the preedit is in place before the key arrives.
  EditorFixture composing(documentOf({text("abc")}));
  composing.place(0);
  QInputMethodEvent preedit("k", {});
  QApplication::sendEvent(&composing.view(), &preedit);
  composing.key(Qt::Key_Left);
  EXPECT_EQ(composing.timelineCount, 0);
}

}  // namespace
}  // namespace pallimer::testing
