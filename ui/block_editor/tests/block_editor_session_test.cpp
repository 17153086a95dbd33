// Focus requests, blur reports, and tearing the editor down with work still pending.
#include <QLineEdit>
#include <QMenuBar>

#include "editor_fixture.h"

namespace pallimer::testing {
namespace {

TEST(BlockEditorSession, FocusIsTakenOnlyWhenAskedAnew) {
  EditorFixture fixture(documentOf({text("abc")}), true, /*focused=*/false);
  QLineEdit* other = new QLineEdit(fixture.window.get());
  other->show();
  other->setFocus();
  settle();
  EXPECT_NE(QApplication::focusWidget(), &fixture.view());

  const auto input = [&fixture](bool focused) {
    return BlockEditorInput{fixture.shown(), document::NoteFontStyle::sansSerif, focused, true};
  };
  fixture.editor->setInput(input(true));
  EXPECT_EQ(QApplication::focusWidget(), &fixture.view());  // at once: keys queued behind the request come here
  settle();
  EXPECT_TRUE(fixture.session.canFormat());
  EXPECT_EQ(fixture.session.textView(), &fixture.view());

  other->setFocus();
  settle();
  fixture.editor->setInput(input(true));  // still wanted: not taken back
  settle();
  EXPECT_EQ(QApplication::focusWidget(), other);
  EXPECT_FALSE(fixture.session.canFormat());
}

// The menu bar used from the keyboard takes the focus until it gives it back: the text is not left
// meanwhile (no blur, Format still its), and is left once the focus goes on from there to another
// widget.
TEST(BlockEditorSession, TheMenuBarUsedFromTheKeyboardHoldsTheFocusForTheText) {
  const struct {
    const char* then;
    bool back;  // the focus comes back to the text, else it goes to another widget
  } cases[] = {{"back to the text", true}, {"on to another widget", false}};
  for (const auto& c : cases) {
    EditorFixture fixture(documentOf({text("abc")}));
    QMenuBar* menuBar = fixture.window->menuBar();
    menuBar->addMenu(QStringLiteral("&Edit"));
    QLineEdit* other = new QLineEdit(fixture.window.get());
    other->show();
    ASSERT_EQ(QApplication::focusWidget(), &fixture.view());
    settle();
    const int blurs = fixture.blurCount;

    menuBar->setFocus(Qt::MenuBarFocusReason);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), menuBar) << c.then;
    EXPECT_TRUE(fixture.session.canFormat()) << c.then;
    EXPECT_EQ(fixture.blurCount, blurs) << c.then;

    if (c.back) {
      fixture.view().setFocus(Qt::MenuBarFocusReason);
    } else {
      other->setFocus(Qt::MouseFocusReason);
    }
    settle();
    EXPECT_EQ(fixture.session.canFormat(), c.back) << c.then;
    EXPECT_EQ(fixture.blurCount, blurs + (c.back ? 0 : 1)) << c.then;
  }
}

TEST(BlockEditorSession, AttachingFocusedPutsTheCaretAtTheEnd) {
  EditorFixture focused(documentOf({text("abc")}), true, true);
  EXPECT_EQ(focused.view().selectionRange(), TextRange::caret(3));
  EditorFixture unfocused(documentOf({text("abc")}), true, false);
  EXPECT_EQ(unfocused.view().selectionRange(), TextRange::caret(0));
}

TEST(BlockEditorSession, DestroyingTheEditorWithWorkPendingIsHarmless) {
  {
    EditorFixture fixture(documentOf({text("")}));
    fixture.type("/");
    ASSERT_NE(fixture.coordinator().slashPresenter().panel(), nullptr);
    fixture.window.reset();  // the panel is shown
  }
  settle();
  {
    EditorFixture fixture(documentOf({text("ab")}));
    QLineEdit* other = new QLineEdit(fixture.window.get());
    other->show();
    other->setFocus();  // a blur check and a formatting refresh are queued
    fixture.type("x");
    delete fixture.editor;
  }
  settle();
  {
    BlockEditorSession* session = nullptr;
    EditorFixture fixture(documentOf({text("ab")}));
    session = &fixture.session;
    fixture.editor->setInput({documentOf({text("new")}), document::NoteFontStyle::serif, true, true});
    fixture.window.reset();  // a focus request is queued
    EXPECT_EQ(session->textView(), nullptr);
  }
  settle();
}

}  // namespace
}  // namespace pallimer::testing
