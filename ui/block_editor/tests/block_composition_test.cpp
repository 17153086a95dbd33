// Input-method composition: nothing leaves the editor while a preedit is shown; the committed text
// becomes one change and one undo step; outside documents wait for the end of the composition.
#include <QInputMethodEvent>

#include "editor_fixture.h"

namespace pallimer::testing {
namespace {

// Carries no commit string, so the text stays provisional. sendEvent() delivers before it returns,
// and the tests can check the view straight away.
void sendPreedit(BlockTextView& view, const QString& preedit) {
  QInputMethodEvent event(preedit, {});
  QApplication::sendEvent(&view, &event);
}

// The event's preedit is empty, which ends a running composition; an empty commit string ends it
// without inserting anything.
void sendCommit(BlockTextView& view, const QString& commit) {
  QInputMethodEvent event;
  event.setCommitString(commit);
  QApplication::sendEvent(&view, &event);
}

// The second preedit replaces the first instead of adding to it, and neither may reach the changes
// or the undo stack. Only the commit counts, so one undo goes straight back to "ab".
TEST(BlockComposition, PreeditThenCommitIsOneChangeAndOneUndoStep) {
  EditorFixture fixture(documentOf({text("ab")}));
  fixture.place(1);
  sendPreedit(fixture.view(), "k");
  sendPreedit(fixture.view(), "ka");
  EXPECT_TRUE(fixture.view().isComposing());
  EXPECT_TRUE(fixture.changes.empty());
  sendCommit(fixture.view(), QString::fromUtf16(u"\u304B"));
  EXPECT_FALSE(fixture.view().isComposing());
  ASSERT_EQ(fixture.changes.size(), 1u);
  // The literal is split before "b" because a hex escape takes every hex digit that follows, and
  // "b" is one.
  EXPECT_EQ(texts(fixture.changes.back()), std::vector<std::string>{"a\xE3\x81\x8B" "b"});
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 1);
  expectMatchesFullRender(fixture);
  fixture.undo();
  EXPECT_EQ(fixture.text(), u"ab");
}

// The typed "s" gives one change and something to undo, so the refusals below are due to the
// composition and not to an empty stack. The change count staying at 1 shows that undo, toggle and
// format all did nothing.
TEST(BlockComposition, UndoFormatAndCheckboxClicksAreRefusedMeanwhile) {
  EditorFixture fixture(documentOf({checkbox("task")}));
  fixture.place(4);
  fixture.type("s");
  sendPreedit(fixture.view(), "ka");
  fixture.undo();
  fixture.coordinator().toggle(fixture.shown().containers[0].id);
  fixture.coordinator().format(SemanticBlockKind::heading);
  EXPECT_FALSE(fixture.view().canUndoNow());
  EXPECT_EQ(fixture.changes.size(), 1u);
  settle();
  EXPECT_FALSE(fixture.session.canFormat());
  // Committing nothing abandons the preedit, after which formatting is available again.
  sendCommit(fixture.view(), "");
  settle();
  EXPECT_TRUE(fixture.session.canFormat());
}

// Both cases start alike, with the caret before "old" and an outside document arriving
// mid-composition. Only the commit decides: a character typed into "old" keeps the local text, an
// empty commit brings in "outside".
TEST(BlockComposition, AnOutsideDocumentDuringACompositionWaitsForItsEnd) {
  struct Case {
    QString commit;
    std::u16string expected;
  };
  // A commit that changed the text wins; one that changed nothing lets the outside document in.
  const Case cases[] = {{QString::fromUtf16(u"\u304B"), u"\u304Bold"}, {"", u"outside"}};
  for (const Case& c : cases) {
    EditorFixture fixture(documentOf({text("old")}));
    fixture.place(0);
    sendPreedit(fixture.view(), "ka");
    fixture.setDocument(documentOf({text("outside")}));
    EXPECT_EQ(fixture.text(), u"old");  // nothing rendered during the composition
    sendCommit(fixture.view(), c.commit);
    EXPECT_EQ(fixture.text(), c.expected);
    expectMatchesFullRender(fixture);
  }
}

TEST(BlockComposition, ForbiddingEditsEndsAComposition) {
  EditorFixture fixture(documentOf({text("ab")}));
  sendPreedit(fixture.view(), "ka");
  fixture.setDocument(documentOf({text("other")}), /*allowsEditing=*/false);
  EXPECT_FALSE(fixture.view().isComposing());
  EXPECT_EQ(fixture.text(), u"other");
  fixture.setDocument(fixture.shown(), true);
  // "other" has five characters, so this is its end; typing there shows that no composition state
  // lingers to block input.
  fixture.place(5);
  fixture.type("!");
  EXPECT_EQ(fixture.text(), u"other!");
}

TEST(BlockComposition, ACommitWithoutPreeditIsTyping) {
  EditorFixture fixture(documentOf({text("")}));
  sendCommit(fixture.view(), "a");
  sendCommit(fixture.view(), "b");
  EXPECT_EQ(fixture.changes.size(), 2u);
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 1);  // grouped like keys
}

}  // namespace
}  // namespace pallimer::testing
