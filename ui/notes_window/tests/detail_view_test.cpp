/*
 * Drives a DetailView over a test store with real key events and checks what its editor shows,
 * when a draft turns into a stored note and when typing is refused. The host puts the view in a
 * window and shares one pane focus with it. A test sets the store's selection or the focus, lets
 * the widgets settle, types, and then reads the result back from the store and from the text view.
 * Settling between the steps is part of the check: where a test leaves it out, it wants the view
 * caught before it has taken in a change.
 */
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "ui/block_editor/block_editor_coordinator.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/notes_window/detail_view.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer {
namespace {

using testing::FakeLibrary;
using testing::noteAt;
using testing::settleWidgets;
using testing::showActive;
using testing::StoreFixture;

// The view is owned by the window and the window by this struct, while the store, the focus and
// the harness belong to the base. Members are destroyed before the base, so the view is gone
// before the things it refers to.
struct DetailHost : StoreFixture {
  explicit DetailHost(std::vector<document::Note> stored = {}) : StoreFixture(std::move(stored)) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The clock is a callable that reads the harness time at each call, so a test can move the
    // time on after the view is built.
    detail = new DetailView(*store, paneFocus, harness.analytics, [this] { return harness.wallTime; }, window.get());
    layout->addWidget(detail);
    showActive(*window, {600, 500});
  }
  // Goes through the current editor at each call. A change of selection can bring another editor,
  // so fetch the view again after one instead of keeping the reference.
  BlockTextView& textView() const { return *detail->editor()->blockEditor().textView(); }
  void focusEditor() {
    paneFocus.set(Pane::editor);
    settleWidgets();
  }
  // The selection settles before the focus is asked for, so that the focus goes to the editor of
  // the chosen note and not to the one shown before.
  void selectAndFocus(const document::Uuid& id) {
    store->list().setSelection(id);
    settleWidgets();
    focusEditor();
  }
  void type(const QString& text) {
    QTest::keyClicks(&textView(), text);
    settleWidgets();
  }

  std::unique_ptr<QWidget> window;
  DetailView* detail = nullptr;
};

TEST(DetailView, TheDraftIsStoredOnItsFirstEditWithText) {
  DetailHost host({noteAt("existing", 1, 1)});
  host.store->list().setSelection(std::nullopt);
  // The query matches no stored note. It is there so that the test can see it cleared once the
  // draft is stored.
  host.store->list().setQuery("zzz");
  settleWidgets();
  host.focusEditor();
  NoteEditor* editor = host.detail->editor();
  ASSERT_NE(editor, nullptr);
  const QString identity = host.detail->editorIdentity();
  const document::Uuid draftID = host.detail->draft().id;
  EXPECT_TRUE(host.textView().hasFocus());

  // A blank alone does not store the draft: the list stays at one note and there is no status bar,
  // yet the draft itself holds the blank.
  host.type(" ");
  EXPECT_EQ(host.store->list().notes().size(), 1u);
  EXPECT_EQ(editor->statusBar(), nullptr);
  EXPECT_EQ(host.detail->draft().document.plainText(), " ");

  // Puts 100 seconds between the draft's making and its first text, so that the creation time
  // shows which of the two was taken.
  host.harness.wallTime += std::chrono::seconds(100);
  const document::NoteTime typedAt = host.harness.wallTime;
  host.type("a");
  ASSERT_EQ(host.store->list().notes().size(), 2u);
  const document::Note& stored = host.store->list().notes().front();
  EXPECT_EQ(stored.id, draftID);
  EXPECT_EQ(stored.document.plainText(), " a");
  EXPECT_GE(stored.createdAt, typedAt);  // the first edit with text, not the draft's making
  EXPECT_EQ(host.store->list().selection(), draftID);
  EXPECT_EQ(host.store->list().query(), "");
  EXPECT_EQ(host.detail->editor(), editor);  // the same editor goes on
  EXPECT_EQ(host.detail->editorIdentity(), identity);
  EXPECT_TRUE(host.textView().hasFocus());
  EXPECT_EQ(host.textView().toPlainText(), " a");
  ASSERT_NE(editor->statusBar(), nullptr);
  EXPECT_EQ(editor->statusBar()->wordText(), "1 word");
  // The leading blank counts as a character but makes no word: " a" is one word and two
  // characters.
  EXPECT_EQ(editor->statusBar()->characterText(), "2 characters");

  // A further key edits the note just stored. The count stays at two, so no second note is made
  // from the same draft.
  host.type("b");
  EXPECT_EQ(host.store->list().notes().front().document.plainText(), " ab");
  EXPECT_EQ(host.store->list().notes().size(), 2u);
}

TEST(DetailView, ANewSelectionReplacesTheDraftAndTheEditor) {
  const auto note = noteAt("kept", 1, 1);
  DetailHost host({note});
  host.store->list().setSelection(std::nullopt);
  settleWidgets();
  // Kept to show that returning to no selection makes a new draft with its own id and does not
  // bring this one back.
  const document::Uuid firstDraft = host.detail->draft().id;
  host.store->list().setSelection(note.id);
  settleWidgets();
  EXPECT_EQ(host.textView().toPlainText(), "kept");
  ASSERT_NE(host.detail->editor()->statusBar(), nullptr);
  host.store->list().setSelection(std::nullopt);
  settleWidgets();
  EXPECT_NE(host.detail->draft().id, firstDraft);
  EXPECT_EQ(host.textView().toPlainText(), "");
  // The status bar tells the two states apart: there is one for the stored note and none for the
  // empty draft.
  EXPECT_EQ(host.detail->editor()->statusBar(), nullptr);
}

TEST(DetailView, AnEditUnderARenewedEditingContextIsDropped) {
  const auto note = noteAt("old", 1, 1);
  DetailHost host({note});
  host.selectAndFocus(note.id);
  // Taken before the renewal, so the key below goes to the editor made under the old editing
  // context.
  BlockEditor& stale = host.detail->editor()->blockEditor();
  // The store discards its working set: the edit reaches the old editor's handler before a redraw.
  host.store->renewEditingContext();
  // Nothing settles between the renewal and this key. Settling first would give the view a chance
  // to catch up with the new context, and the late edit under test would not happen.
  QTest::keyClicks(stale.textView(), "x");
  settleWidgets();
  EXPECT_EQ(host.store->list().notes().front().document.plainText(), "old");
}

TEST(DetailView, AReadOnlyNoteShowsTheNoticeAndTakesNoTyping) {
  auto opaque = noteAt("", 1, 1);
  opaque.document = testing::opaqueDocument();
  DetailHost host({opaque});
  host.selectAndFocus(opaque.id);
  EXPECT_TRUE(host.detail->editor()->showsReadOnlyNotice());
  host.type("x");
  // Compares whole documents, since equal plain text would not show that the structure is
  // untouched too.
  EXPECT_EQ(host.store->list().notes().front().document, opaque.document);

  // The counterpart: an ordinary note shows no notice, so the check above cannot pass merely
  // because the notice is always there.
  DetailHost plain({noteAt("fine", 2, 2)});
  plain.store->list().setSelection(plain.store->list().notes().front().id);
  settleWidgets();
  EXPECT_FALSE(plain.detail->editor()->showsReadOnlyNotice());
}

TEST(DetailView, LeftAtTheStartHandsTheFocusToTheSidebarAndBlurClearsTheEditorFocus) {
  const auto note = noteAt("abc", 1, 1);
  DetailHost host({note});
  host.selectAndFocus(note.id);
  // At offset 0 the caret has no place further left in the text, which is what makes the Left key
  // hand the focus over.
  host.textView().setSelectionRange(blockediting::TextRange::caret(0));
  QTest::keyClick(&host.textView(), Qt::Key_Left);
  settleWidgets();
  EXPECT_EQ(host.paneFocus.value(), Pane::sidebar);

  host.focusEditor();
  EXPECT_EQ(host.paneFocus.value(), Pane::editor);
  host.textView().clearFocus();
  settleWidgets();
  EXPECT_EQ(host.paneFocus.value(), std::nullopt);
}

// While the selected note is being archived the pane shows a draft. The keyboard leaves for the
// note list at once; text typed into the draft after a click becomes a note the editor goes on
// with, every key of it, and it stays selected once the archive ends.
TEST(DetailView, ADraftTypedWhileTheSelectedNoteIsArchivedKeepsEveryKeyAndTheSelection) {
  const auto leaving = noteAt("leaving", 1, 1);
  DetailHost host({leaving});
  host.selectAndFocus(leaving.id);
  FakeLibrary& library = *host.harness.fake.library;
  // Holds the archive call at a closed gate, so the note stays in the pending removals for as long
  // as the test needs to type.
  library.holdCall = "archive";
  library.gate.close();
  host.store->deleteNotes({leaving.id}, AnalyticsArchiveVia::menuBar);
  settleWidgets();
  ASSERT_TRUE(host.store->list().pendingRemoval().contains(leaving.id));
  EXPECT_EQ(host.paneFocus.value(), Pane::sidebar);
  EXPECT_FALSE(host.textView().hasFocus());

  host.textView().setFocus();  // a click into the draft
  settleWidgets();
  // The three keys go out before the widgets settle. The first one stores the draft and moves the
  // selection, and the other two must still land in the same note.
  host.type("abc");
  const document::Uuid draftID = host.detail->draft().id;
  ASSERT_TRUE(host.store->list().index(draftID));
  EXPECT_EQ(host.store->list().notes()[*host.store->list().index(draftID)].document.plainText(), "abc");
  EXPECT_EQ(host.store->list().selection(), draftID);
  EXPECT_EQ(host.textView().toPlainText(), "abc");

  library.gate.open();
  settleWidgets();
  EXPECT_TRUE(host.store->list().pendingRemoval().empty());
  EXPECT_FALSE(host.store->list().index(leaving.id));
  EXPECT_EQ(host.store->list().selection(), draftID);
  // The archived note has left the list, so the front one is the note typed here. One more key
  // shows that the editor is still bound to it after the archive ends.
  host.type("d");
  EXPECT_EQ(host.store->list().notes().front().document.plainText(), "abcd");
  EXPECT_EQ(host.textView().toPlainText(), "abcd");
}

TEST(DetailView, EditsDuringARestoreAreDroppedAndARecoveryIssueMakesTheNoteReadOnly) {
  const auto note = noteAt("abc", 1, 1);
  DetailHost host({note});
  host.selectAndFocus(note.id);
  // An issue with default contents is enough: that one is present ends the editing, not what it
  // says.
  host.store->recovery().setLibraryRecoveryIssue(LibraryRecoveryIssue{});
  settleWidgets();
  EXPECT_FALSE(host.textView().isEditable());
  host.type("x");
  EXPECT_EQ(host.store->list().notes().front().document.plainText(), "abc");
}

}  // namespace
}  // namespace pallimer
