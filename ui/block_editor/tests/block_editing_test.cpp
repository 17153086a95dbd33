// Editing through the real widget: keys, paste, undo and redo, outside documents, and a long random
// session whose every step must show what a full rendering shows.
#include <QClipboard>
#include <QMimeData>
#include <random>

#include "editor_fixture.h"

namespace pallimer::testing {
namespace {

using K = SemanticBlockKind;

// Each key reports its own change, but the three share one undo step. Undo is reported as a change
// too, which makes the fourth.
TEST(BlockEditing, TypingIsOneChangePerKeyAndOneUndoStep) {
  EditorFixture fixture(documentOf({text("")}));
  fixture.type("abc");
  ASSERT_EQ(fixture.changes.size(), 3u);
  EXPECT_EQ(texts(fixture.changes.back()), std::vector<std::string>{"abc"});
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 1);
  expectMatchesFullRender(fixture);

  fixture.undo();
  ASSERT_EQ(fixture.changes.size(), 4u);
  EXPECT_EQ(fixture.text(), u"");
  EXPECT_EQ(fixture.view().selectionRange(), TextRange::caret(0));
  expectMatchesFullRender(fixture);

  fixture.redo();
  EXPECT_EQ(fixture.text(), u"abc");
  EXPECT_EQ(fixture.view().selectionRange(), TextRange::caret(3));
  expectMatchesFullRender(fixture);
}

// The caret is put at the block's end, so Return splits off an empty second block whose kind is
// what the cases tell apart: a heading is followed by text, list items by their own kind.
TEST(BlockEditing, ReturnByBlockKind) {
  struct Case {
    SemanticContainer block;
    std::vector<K> kinds;
    std::u16string text;
  };
  const Case cases[] = {
      {text("ab"), {K::text}, u"ab\n"},
      {heading("ab"), {K::heading, K::text}, u"ab\n"},
      {bullet("ab"), {K::bullet, K::bullet}, u"ab\n"},
      {checkbox("ab", true), {K::checkbox, K::checkbox}, u"ab\n"},
      {bullet(""), {K::text}, u""},  // an empty item ends the list
  };
  for (const Case& c : cases) {
    EditorFixture fixture(documentOf({c.block}));
    fixture.place(static_cast<std::int64_t>(c.block.plainText().size()));
    fixture.key(Qt::Key_Return);
    ASSERT_EQ(fixture.changes.size(), 1u) << c.block.plainText();
    EXPECT_EQ(kinds(fixture.changes.back()), c.kinds);
    EXPECT_EQ(fixture.text(), c.text);
    expectMatchesFullRender(fixture);
  }
}

// The "z" typed first leaves an undo step that the paste could wrongly join. The first pasted line
// continues the bullet as "abzx", and the second becomes a bullet of its own.
TEST(BlockEditing, PasteIsPlainTextAndOneUndoStep) {
  EditorFixture fixture(documentOf({bullet("ab")}));
  fixture.place(2);
  fixture.type("z");
  auto* mime = new QMimeData;
  mime->setText("x\ny");
  // HTML is offered beside the plain text to show that the plain text is what gets inserted.
  mime->setHtml("<b>x</b><br>y");
  // The clipboard takes ownership of the data, so it is not deleted here, unlike the data of the
  // drop test.
  QGuiApplication::clipboard()->setMimeData(mime);
  fixture.key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(fixture.text(), u"abzx\ny");
  EXPECT_EQ(kinds(fixture.shown()), (std::vector<K>{K::bullet, K::bullet}));
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 2);  // not joined to the typing before it
  expectMatchesFullRender(fixture);
  fixture.undo();
  EXPECT_EQ(fixture.text(), u"abz");
}

// A "/" after a space starts a new undo step, so "ab /" gives two. In "ab/" it stays part of the
// typing, and a lone "/" has no earlier typing to be parted from.
TEST(BlockEditing, SlashAtAWordStartOpensItsOwnRecord) {
  struct Case {
    QString keys;
    int undoSteps;
  };
  const Case cases[] = {{"ab /", 2}, {"ab/", 1}, {"/", 1}};
  for (const Case& c : cases) {
    EditorFixture fixture(documentOf({text("")}));
    fixture.type(c.keys);
    EXPECT_EQ(fixture.view().editorUndoStack().count(), c.undoSteps) << c.keys.toStdString();
  }
}

TEST(BlockEditing, DeletionsGoThroughTheModel) {
  EditorFixture fixture(documentOf({text("ab"), bullet("cd")}));
  // In "ab\ncd" position 3 lies just before "c", the start of the bullet.
  fixture.place(3);
  fixture.key(Qt::Key_Backspace);  // at a bullet's start: the bullet becomes text
  // One kind for two lines: the former bullet is now part of the text block above it.
  EXPECT_EQ(kinds(fixture.shown()), std::vector<K>{K::text});
  EXPECT_EQ(fixture.text(), u"ab\ncd");
  fixture.key(Qt::Key_Delete);
  EXPECT_EQ(fixture.text(), u"ab\nd");
  fixture.place(0, 2);
  fixture.key(Qt::Key_Backspace);  // a selection: the view's own range
  EXPECT_EQ(fixture.text(), u"\nd");
  // Selects just the line feed, which is why the cut leaves "d" and the clipboard holds "\n".
  fixture.place(0, 1);
  fixture.key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(fixture.text(), u"d");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "\n");
  expectMatchesFullRender(fixture);
  // One change each for the backspace at the bullet, the delete, the removed selection and the
  // cut.
  EXPECT_EQ(fixture.changes.size(), 4u);
}

// Plays a whole drag by hand, enter, move, then drop, at the point between "a" and "b". The two
// dropped lines must arrive as a single change and a single undo step.
TEST(BlockEditing, DropsInsertPlainTextAsOneStep) {
  EditorFixture fixture(documentOf({text("ab")}));
  auto* mime = new QMimeData;
  mime->setText("x\ny");
  QTextCursor between(fixture.view().document());
  between.setPosition(1);
  const QPoint at = fixture.view().cursorRect(between).center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(fixture.view().viewport(), &enter);
  QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(fixture.view().viewport(), &move);
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(fixture.view().viewport(), &drop);
  // Drag and drop events only refer to the data, so the test keeps ownership and must not free it
  // before the drop is delivered.
  delete mime;
  EXPECT_EQ(fixture.text(), u"ax\nyb");
  EXPECT_EQ(fixture.changes.size(), 1u);
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 1);
  expectMatchesFullRender(fixture);
}

// Inserts through a cursor on the document, without any key event to the view. The change must
// still be reported once, and the block must stay a bullet.
TEST(BlockEditing, TextChangedBehindTheEditPathIsFoldedIntoTheModel) {
  EditorFixture fixture(documentOf({bullet("ab")}));
  QTextCursor cursor(fixture.view().document());
  cursor.setPosition(2);
  cursor.insertText("c");
  ASSERT_EQ(fixture.changes.size(), 1u);
  EXPECT_EQ(texts(fixture.changes.back()), std::vector<std::string>{"abc"});
  EXPECT_EQ(kinds(fixture.changes.back()), std::vector<K>{K::bullet});
  expectMatchesFullRender(fixture);
}

// Two separate causes make a note read-only here: a strong mark on a run, and opaque JSON. Typing,
// deleting, splitting and formatting must all leave both untouched, while the list markers still
// have a place.
TEST(BlockEditing, ReadOnlyNotesTakeNoEditButDrawMarkers) {
  SemanticDocument marked = documentOf({bullet("bold"), checkbox("task")});
  marked.containers[0].runs[0].marks.push_back(blockediting::SemanticMark::strong());
  SemanticDocument opaque = documentOf({bullet("x")});
  opaque.opaqueJSON = "{\"version\":9}";
  for (const SemanticDocument& document : {marked, opaque}) {
    EditorFixture fixture(document);
    EXPECT_FALSE(fixture.view().isEditable());
    const std::u16string before = fixture.text();
    fixture.type("q");
    fixture.key(Qt::Key_Backspace);
    fixture.key(Qt::Key_Return);
    fixture.coordinator().format(K::heading);
    EXPECT_TRUE(fixture.changes.empty());
    EXPECT_EQ(fixture.text(), before);
    EXPECT_TRUE(fixture.view().markerRect(fixture.view().paragraphs()[0]).has_value());
  }
}

TEST(BlockEditing, OutsideDocuments) {
  EditorFixture fixture(documentOf({text("hello world")}));
  // Selects three characters from position 8, the "rld" of "world".
  fixture.place(8, 3);
  const QTextDocument* content = fixture.view().document();
  int contentChanges = 0;
  // Counts signals of the text document itself, so a needless rendering that ends in the same text
  // would still be noticed.
  QObject::connect(content, &QTextDocument::contentsChange, [&contentChanges] { ++contentChanges; });

  fixture.setDocument(fixture.shown());  // the same document and style: nothing rendered
  EXPECT_EQ(contentChanges, 0);
  EXPECT_EQ(fixture.view().selectionRange(), (TextRange{8, 3}));

  fixture.setDocument(documentOf({text("hi")}));  // shorter: the selection is clamped
  // Position 8 lies beyond "hi", so the selection shrinks to a caret at its end, 2.
  EXPECT_EQ(fixture.view().selectionRange(), TextRange::caret(2));
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 0);
  EXPECT_TRUE(fixture.changes.empty());
  expectMatchesFullRender(fixture);
}

TEST(BlockEditing, AnOutsideDocumentEqualAfterNormalisingEndsTheTypingGroup) {
  EditorFixture fixture(documentOf({text("ab")}));
  fixture.place(2);
  fixture.type("c");
  SemanticDocument same = fixture.shown();
  // Only the version differs, so the text on screen stays the same, yet the undo stack must still
  // be emptied. Otherwise "d" would join the step of "c", and one undo would remove both.
  same.version = 2;  // a different value that normalises to the model's document
  ASSERT_NE(same, fixture.shown()) << "the fixture needs an unequal document";
  fixture.setDocument(same);
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 0);
  fixture.type("d");
  EXPECT_EQ(fixture.view().editorUndoStack().count(), 1);
  fixture.undo();
  EXPECT_EQ(fixture.text(), u"abc");  // only the keystroke after the outside document is undone
}

// Without a model the text is still displayed, but typing must neither change it nor report
// anything, as a report could carry the previous note's content. A later valid document makes the
// view editable again.
TEST(BlockEditing, AnOutsideDocumentTheModelRefusesLeavesTheViewReadOnly) {
  EditorFixture fixture(documentOf({text("first note")}));
  SemanticDocument broken = documentOf({heading("two\nlines")});  // a heading may not hold a line feed
  fixture.setDocument(broken);
  EXPECT_FALSE(fixture.coordinator().model().has_value());
  EXPECT_FALSE(fixture.view().isEditable());
  EXPECT_EQ(fixture.text(), u"two\nlines");
  fixture.type("x");
  EXPECT_TRUE(fixture.changes.empty());  // nothing of the first note comes back

  fixture.setDocument(documentOf({text("third")}));
  EXPECT_TRUE(fixture.view().isEditable());
  fixture.place(5);
  fixture.type("!");
  ASSERT_EQ(fixture.changes.size(), 1u);
  EXPECT_EQ(texts(fixture.changes.back()), std::vector<std::string>{"third!"});
}

TEST(BlockEditing, EditingForbiddenByTheOwner) {
  EditorFixture fixture(documentOf({text("ab")}), /*allowsEditing=*/false);
  EXPECT_FALSE(fixture.view().isEditable());
  fixture.type("x");
  EXPECT_TRUE(fixture.changes.empty());
  fixture.setDocument(fixture.shown(), true);
  EXPECT_TRUE(fixture.view().isEditable());
}

// A seeded session of random steps on a long note; after each, the view equals a full rendering.
TEST(BlockEditing, RandomSessionMatchesAFullRenderAfterEveryStep) {
  // The variable reads as 0 when unset or not a number, so only a positive value replaces the
  // default of two seeds.
  const unsigned seeds = qEnvironmentVariableIntValue("PALLIMER_EDITOR_SEEDS") > 0
                             ? static_cast<unsigned>(qEnvironmentVariableIntValue("PALLIMER_EDITOR_SEEDS"))
                             : 2;
  const int steps = qEnvironmentVariableIntValue("PALLIMER_EDITOR_STEPS") > 0 ? qEnvironmentVariableIntValue("PALLIMER_EDITOR_STEPS") : 60;
  const K kinds[] = {K::text, K::heading, K::bullet, K::checkbox};
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    std::mt19937 random(seed);
    // Both ends are included: pick(3) gives 0 to 3, so limits used as indexes are the size minus
    // one.
    const auto pick = [&random](int upTo) { return std::uniform_int_distribution<int>(0, upTo)(random); };
    std::vector<blockediting::SemanticContainer> blocks;
    // The kinds take turns, so neighbouring blocks always differ and joins and splits cross kinds.
    for (int i = 0; i < 300; ++i) blocks.push_back(blockediting::testing::block(kinds[i % 4], "line " + std::to_string(i)));
    EditorFixture fixture(documentOf(blocks));
    for (int step = 0; step < steps; ++step) {
      // Leaves out the final paragraph separator; the result is the last valid caret position.
      const int length = fixture.view().document()->characterCount() - 1;
      fixture.place(pick(length));
      switch (pick(7)) {
        case 0: fixture.type("ab"); break;
        case 1: fixture.key(Qt::Key_Return); break;
        case 2: fixture.key(Qt::Key_Backspace); break;
        case 3: {
          const int from = pick(length);
          // Cuts the selection off at the end of the text: from 95 in a text of 100, at most 5
          // characters. A length of 0 leaves a plain caret, so Delete then acts on a single
          // character.
          fixture.place(from, std::min(pick(40), length - from));
          fixture.key(Qt::Key_Delete);
          break;
        }
        case 4: fixture.coordinator().format(kinds[pick(3)]); break;
        case 5: {
          const auto& paragraphs = fixture.view().paragraphs();
          fixture.coordinator().toggle(paragraphs[static_cast<std::size_t>(pick(static_cast<int>(paragraphs.size()) - 1))].containerID);
          break;
        }
        case 6: fixture.undo(); break;
        case 7: fixture.redo(); break;
      }
      expectMatchesFullRender(fixture);
      // Stops at the first step that differs, since later ones would only repeat the damage, and
      // names the seed and step needed to replay it.
      if (::testing::Test::HasFailure()) FAIL() << "seed " << seed << " step " << step;
    }
  }
}

}  // namespace
}  // namespace pallimer::testing
