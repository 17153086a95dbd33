// A paste far larger than a screenful: the view lays the text out a step per turn of the event loop
// instead of all at once, and the caret goes to the end of the pasted text once the layout gets
// there. Whatever the user does meanwhile acts on the caret where the paste put it, and a caret or
// selection put elsewhere meanwhile stays.
#include <QClipboard>
#include <QScrollBar>
#include <QTextLayout>
#include <functional>

#include "editor_fixture.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace {

constexpr int kLargePasteLines = 4'000;

// 4,000 lines of 35 characters: 140,000 characters, many layout steps.
QString largeText() {
  QString text;
  for (int line = 0; line < kLargePasteLines; ++line) text += QStringLiteral("line %1 of a large pasted text").arg(line, 6) + '\n';
  return text;
}

bool isLaidOut(const QTextBlock& block) { return block.layout()->lineCount() > 0; }

// The large text pasted where the caret is at first: at the end of `document`.
struct PastedFixture : EditorFixture {
  explicit PastedFixture(SemanticDocument document = documentOf({})) : EditorFixture(std::move(document)) {
    const std::int64_t caret = view().selectionRange().location;
    QApplication::clipboard()->setText(largeText());
    view().paste();
    pastedEnd = caret + static_cast<std::int64_t>(largeText().size());
  }
  // Runs the event loop until the view has laid the text out, however long a loaded machine takes.
  void layOut() {
    ASSERT_TRUE(platform::testing::runUntil([this] { return isLaidOut(view().document()->lastBlock()); }));
    settle();
  }
  std::int64_t pastedEnd = 0;
};

TEST(BlockLargePaste, IsLaidOutInStepsAndTheCaretFollowsToItsEnd) {
  PastedFixture fixture;
  ASSERT_EQ(fixture.changes.size(), 1U);
  EXPECT_FALSE(isLaidOut(fixture.view().document()->lastBlock())) << "laid out at once";
  EXPECT_EQ(fixture.view().selectionRange(), TextRange::caret(fixture.pastedEnd));
  expectMatchesFullRender(fixture);

  fixture.layOut();
  EXPECT_EQ(fixture.view().textCursor().position(), fixture.pastedEnd);
  EXPECT_GT(fixture.view().verticalScrollBar()->value(), 0);
  EXPECT_TRUE(fixture.view().viewport()->rect().contains(fixture.view().cursorRect()));
  expectMatchesFullRender(fixture);
}

// A change as large among lines that stay, which replaces lines in place of rendering the note
// anew, is laid out in steps too, and the selection follows to the end of the text put back.
TEST(BlockLargePaste, ALargeChangeAmongLinesThatStayIsLaidOutInSteps) {
  struct Case {
    const char* name;
    std::function<void(PastedFixture&)> change;  // after the paste into a note with text
  };
  const std::vector<Case> cases = {
      {"the paste itself", [](PastedFixture&) {}},
      {"the undo of the paste's deletion",
       [](PastedFixture& f) {
         f.layOut();
         f.view().selectAll();
         f.view().deleteSelection();
         f.view().undoEdit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PastedFixture fixture(documentOf({blockediting::testing::text("Groceries")}));
    c.change(fixture);
    EXPECT_FALSE(isLaidOut(fixture.view().document()->lastBlock())) << "laid out at once";
    fixture.layOut();
    EXPECT_EQ(fixture.view().textCursor().selectionEnd(), fixture.pastedEnd);
    expectMatchesFullRender(fixture);
  }
}

// Cut or Delete from a menu before the layout gets there acts on the selection an undo put back.
TEST(BlockLargePaste, CutAndDeleteMeanwhileTakeTheSelectionPutBack) {
  struct Case {
    const char* name;
    void (BlockTextView::*command)();
    bool copies;
  };
  for (const Case& c : {Case{"cut", &BlockTextView::cutSelection, true},
                        Case{"delete", &BlockTextView::deleteSelection, false}}) {
    SCOPED_TRACE(c.name);
    PastedFixture fixture(documentOf({blockediting::testing::text("Groceries")}));
    fixture.layOut();
    const QString whole = QString::fromStdU16String(fixture.text());
    fixture.view().selectAll();
    fixture.view().deleteSelection();
    QApplication::clipboard()->clear();
    fixture.view().undoEdit();
    ASSERT_FALSE(isLaidOut(fixture.view().document()->lastBlock()));
    (fixture.view().*c.command)();
    EXPECT_TRUE(fixture.text().empty()) << "the selection put back is left";
    EXPECT_TRUE(QApplication::clipboard()->text() == (c.copies ? whole : QString())) << "the clipboard";
  }
}

// Keys typed before the layout is done go where the paste left the caret.
TEST(BlockLargePaste, KeysTypedMeanwhileGoToTheEndOfThePaste) {
  PastedFixture fixture;
  fixture.type("!");
  ASSERT_EQ(fixture.changes.size(), 2U);
  const std::string text = fixture.changes.back().plainText();
  EXPECT_EQ(text.substr(text.size() - 2), "\n!");
  EXPECT_EQ(fixture.view().textCursor().position(), fixture.pastedEnd + 1);
}

// A selection made meanwhile (a menu's Select All) is not replaced once the layout gets there.
TEST(BlockLargePaste, ASelectionMadeMeanwhileStays) {
  PastedFixture fixture;
  fixture.view().selectAll();
  fixture.layOut();
  EXPECT_EQ(fixture.view().selectionRange(), (TextRange{0, fixture.pastedEnd}));
}

// A view never sized lays out nothing: the caret goes where it is asked at once, with nothing to wait for.
TEST(BlockLargePaste, AViewNeverShownPlacesItsCaretAtOnce) {
  const QString text = largeText();
  BlockEditor editor({documentOf({blockediting::testing::text(text.toStdString())}), document::NoteFontStyle::sansSerif,
                      true, true},
                     nullptr, {});
  EXPECT_EQ(editor.textView()->textCursor().position(), text.size());
}

}  // namespace
}  // namespace pallimer::testing
