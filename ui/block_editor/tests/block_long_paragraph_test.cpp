// Edits in a long text paragraph of many lines, as a paste leaves it: the text document takes only
// the lines an edit changed, and the view still shows, lays out and paints what a full rendering
// of the same document would.
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <functional>
#include <random>

#include "editor_fixture.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace {

constexpr int kLines = 400;
constexpr int kMiddleLine = kLines / 2;
// Far more than the lines next to an edit, far less than the paragraph.
constexpr int kMostChangedCharacters = 200;

std::string pastedLine(int line) { return "line " + std::to_string(line) + " of a long pasted text"; }

SemanticContainer pastedParagraph() {
  std::string text;
  for (int line = 0; line < kLines; ++line) text += (line == 0 ? "" : "\n") + pastedLine(line);
  return blockediting::testing::text(text);
}

std::int64_t lineStart(int line) {
  std::int64_t offset = 0;
  for (int i = 0; i < line; ++i) offset += static_cast<std::int64_t>(pastedLine(i).size()) + 1;
  return offset;
}

// The characters the view's text document removed and added while `edit` ran.
struct TextDocumentChange {
  int removed = 0;
  int added = 0;
};

template <typename Edit>
TextDocumentChange textDocumentChange(EditorFixture& fixture, Edit edit) {
  TextDocumentChange change;
  const QMetaObject::Connection watch = QObject::connect(
      fixture.view().document(), &QTextDocument::contentsChange, [&change](int, int removed, int added) {
        change.removed += removed;
        change.added += added;
      });
  edit();
  QObject::disconnect(watch);
  return change;
}

// Every block where a full rendering laid out at the view's width puts it.
void expectLaidOutAsAFullRender(const EditorFixture& fixture) {
  const QTextDocument& actual = *fixture.view().document();
  QTextDocument full;
  full.setDefaultFont(actual.defaultFont());
  full.setDefaultTextOption(actual.defaultTextOption());
  full.setDocumentMargin(actual.documentMargin());
  full.setTextWidth(actual.textWidth());
  renderDocument(full, fixture.shown(), document::NoteFontStyle::sansSerif);
  ASSERT_EQ(actual.blockCount(), full.blockCount());
  QTextBlock a = actual.begin();
  for (QTextBlock f = full.begin(); f.isValid(); f = f.next(), a = a.next()) {
    ASSERT_EQ(actual.documentLayout()->blockBoundingRect(a), full.documentLayout()->blockBoundingRect(f))
        << "block " << f.blockNumber();
  }
}

TEST(BlockLongParagraph, AnEditReachesTheTextDocumentAsTheLinesItChanged) {
  const std::int64_t middle = lineStart(kMiddleLine) + 4;
  const std::int64_t end = lineStart(kLines - 1) + static_cast<std::int64_t>(pastedLine(kLines - 1).size());
  const std::u16string newline(1, u'\n');
  struct Case {
    const char* name;
    TextRange selection;
    std::function<void(EditorFixture&)> edit;
    TextRange replaced;         // in the text before the edit
    std::u16string replacement;
  };
  const Case cases[] = {
      {"a key at the start", TextRange::caret(0), [](EditorFixture& f) { f.type("x"); }, TextRange::caret(0), u"x"},
      {"a key in the middle", TextRange::caret(middle), [](EditorFixture& f) { f.type("x"); }, TextRange::caret(middle), u"x"},
      {"a key at the end", TextRange::caret(end), [](EditorFixture& f) { f.type("x"); }, TextRange::caret(end), u"x"},
      {"a key over a selection across lines", {middle, lineStart(kMiddleLine + 2) + 3 - middle},
       [](EditorFixture& f) { f.type("x"); }, {middle, lineStart(kMiddleLine + 2) + 3 - middle}, u"x"},
      {"return in the middle", TextRange::caret(middle), [](EditorFixture& f) { f.key(Qt::Key_Return); },
       TextRange::caret(middle), newline},
      {"backspace at a line start", TextRange::caret(lineStart(kMiddleLine)),
       [](EditorFixture& f) { f.key(Qt::Key_Backspace); }, {lineStart(kMiddleLine) - 1, 1}, u""},
      {"a paste of two lines", TextRange::caret(middle),
       [](EditorFixture& f) {
         QGuiApplication::clipboard()->setText("a\nb");
         f.key(Qt::Key_V, Qt::ControlModifier);
       },
       TextRange::caret(middle), u"a\nb"},
  };
  for (const Case& c : cases) {
    EditorFixture fixture(documentOf({heading("title"), pastedParagraph(), bullet("after")}));
    const std::int64_t offset = static_cast<std::int64_t>(std::string("title\n").size());
    const auto shifted = [offset](TextRange range) { return TextRange{range.location + offset, range.length}; };
    fixture.place(shifted(c.selection).location, c.selection.length);
    std::u16string expected = fixture.text();
    expected.replace(static_cast<std::size_t>(shifted(c.replaced).location), static_cast<std::size_t>(c.replaced.length),
                     c.replacement);

    const TextDocumentChange change = textDocumentChange(fixture, [&] { c.edit(fixture); });
    ASSERT_EQ(fixture.changes.size(), 1u) << c.name;
    EXPECT_EQ(fixture.text(), expected) << c.name;
    EXPECT_EQ(fixture.view().selectionRange(),
              TextRange::caret(shifted(c.replaced).location + static_cast<std::int64_t>(c.replacement.size())))
        << c.name;
    EXPECT_LT(change.removed, kMostChangedCharacters) << c.name;
    EXPECT_LT(change.added, kMostChangedCharacters) << c.name;
    expectMatchesFullRender(fixture);
    expectLaidOutAsAFullRender(fixture);
    if (::testing::Test::HasFailure()) FAIL() << c.name;
  }
}

TEST(BlockLongParagraph, UndoAndRedoPutBackTheLinesAndTheCaret) {
  EditorFixture fixture(documentOf({pastedParagraph()}));
  const std::u16string original = fixture.text();
  const std::int64_t middle = lineStart(kMiddleLine) + 4;
  fixture.place(middle);
  fixture.type("xy");
  fixture.key(Qt::Key_Return);
  const std::u16string edited = fixture.text();

  for (int round = 0; round < 2; ++round) {
    TextDocumentChange change = textDocumentChange(fixture, [&] {
      fixture.undo();
      fixture.undo();
    });
    EXPECT_EQ(fixture.text(), original);
    EXPECT_EQ(fixture.view().selectionRange(), TextRange::caret(middle));
    EXPECT_LT(change.removed + change.added, kMostChangedCharacters);
    expectMatchesFullRender(fixture);

    change = textDocumentChange(fixture, [&] {
      fixture.redo();
      fixture.redo();
    });
    EXPECT_EQ(fixture.text(), edited);
    EXPECT_EQ(fixture.view().selectionRange(), TextRange::caret(middle + 3));
    EXPECT_LT(change.removed + change.added, kMostChangedCharacters);
    expectMatchesFullRender(fixture);
  }
}

TEST(BlockLongParagraph, ALineThatStartsOrStopsWrappingMovesTheLinesBelowIt) {
  EditorFixture fixture(documentOf({pastedParagraph(), checkbox("task")}));
  fixture.window->resize(400, 360);
  settle();
  const QTextDocument& shown = *fixture.view().document();
  const auto lineCountOf = [&shown](int block) { return shown.findBlockByNumber(block).layout()->lineCount(); };
  const auto topOf = [&shown](int block) {
    return shown.documentLayout()->blockBoundingRect(shown.findBlockByNumber(block)).top();
  };
  ASSERT_EQ(lineCountOf(kMiddleLine), 1);
  const qreal nextTop = topOf(kMiddleLine + 1);

  fixture.place(lineStart(kMiddleLine + 1) - 1);
  fixture.type(" and so many more words that the line has to wrap");
  EXPECT_EQ(lineCountOf(kMiddleLine), 2);
  EXPECT_GT(topOf(kMiddleLine + 1), nextTop);
  expectLaidOutAsAFullRender(fixture);

  fixture.undo();
  EXPECT_EQ(lineCountOf(kMiddleLine), 1);
  EXPECT_EQ(topOf(kMiddleLine + 1), nextTop);
  expectLaidOutAsAFullRender(fixture);
}

// A seeded session of random edits in a long paragraph; after each, the view shows and lays out
// what a full rendering does. PALLIMER_EDITOR_SEEDS and PALLIMER_EDITOR_STEPS make it longer.
TEST(BlockLongParagraph, RandomEditsMatchAFullRenderAfterEveryStep) {
  const int seeds = std::max(1, qEnvironmentVariableIntValue("PALLIMER_EDITOR_SEEDS"));
  const int steps = qEnvironmentVariableIntValue("PALLIMER_EDITOR_STEPS") > 0 ? qEnvironmentVariableIntValue("PALLIMER_EDITOR_STEPS") : 40;
  for (int seed = 1; seed <= seeds; ++seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    const auto pick = [&random](int upTo) { return std::uniform_int_distribution<int>(0, upTo)(random); };
    EditorFixture fixture(documentOf({bullet("before"), pastedParagraph(), checkbox("after")}));
    for (int step = 0; step < steps; ++step) {
      const int length = fixture.view().document()->characterCount() - 1;
      const int at = pick(length);
      fixture.place(at, pick(2) == 0 ? std::min(pick(80), length - at) : 0);
      switch (pick(6)) {
        case 0: fixture.type("ab"); break;
        case 1: fixture.key(Qt::Key_Return); break;
        case 2: fixture.key(Qt::Key_Backspace); break;
        case 3: fixture.key(Qt::Key_Delete); break;
        case 4:
          QGuiApplication::clipboard()->setText("pasted\nlines");
          fixture.key(Qt::Key_V, Qt::ControlModifier);
          break;
        case 5: fixture.undo(); break;
        case 6: fixture.redo(); break;
      }
      expectMatchesFullRender(fixture);
      expectLaidOutAsAFullRender(fixture);
      if (::testing::Test::HasFailure()) FAIL() << "seed " << seed << " step " << step;
    }
  }
}

// What the viewport of `fixture` shows in its active window: the given area only, when one is given.
QImage painted(const EditorFixture& fixture, const QRect& area = {}) {
  QApplication::setActiveWindow(fixture.window.get());
  QWidget& viewport = *fixture.view().viewport();
  QImage image(viewport.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const QRect painting = area.isNull() ? viewport.rect() : area;
  viewport.render(&image, painting.topLeft(), QRegion(painting));
  return image;
}

bool isOneColour(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != image.pixel(0, 0)) return false;
    }
  }
  return true;
}

// After typing near the end of a long paragraph followed by list items, the view paints what a
// view opened on the typed document paints, whole or band by band, markers included.
TEST(BlockLongParagraph, TheViewPaintsWhatAFreshViewOfTheDocumentPaints) {
  std::vector<SemanticContainer> blocks{pastedParagraph()};
  for (int i = 0; i < 12; ++i) blocks.push_back(i % 2 == 0 ? bullet("item") : checkbox("task", i % 4 == 1));
  EditorFixture typed(documentOf(blocks));
  typed.place(lineStart(kLines - 2) + 2);
  typed.type("xyz");
  typed.key(Qt::Key_Return);
  EditorFixture fresh(typed.shown(), true, false);
  for (EditorFixture* fixture : {&typed, &fresh}) fixture->view().setCursorWidth(0);  // the caret blinks
  // A long document is laid out in time slices between events and the scroll range follows the
  // slices, and a scroll bar that appears on the way narrows the view: how far each got by now
  // depends on the machine's speed, so each is scrolled to its end once it has laid out the rest,
  // until the two agree.
  const auto end = [](EditorFixture& fixture) {
    (void)fixture.view().document()->documentLayout()->documentSize();
    QScrollBar& bar = *fixture.view().verticalScrollBar();
    bar.setValue(bar.maximum());
    return bar.value();
  };
  ASSERT_TRUE(platform::testing::runUntil([&] { return end(typed) == end(fresh); }))
      << end(typed) << " / " << end(fresh);

  const QImage whole = painted(typed);
  EXPECT_TRUE(whole == painted(fresh));
  const QRect viewport = typed.view().viewport()->rect();
  int markers = 0;
  for (const auto& paragraph : typed.view().paragraphs()) {
    const std::optional<QRectF> box = typed.view().markerRect(paragraph);
    if (paragraph.kind == SemanticBlockKind::text || !box || !viewport.contains(box->toRect())) continue;
    EXPECT_FALSE(isOneColour(whole.copy(box->toRect()))) << "a marker is drawn";
    ++markers;
  }
  EXPECT_GT(markers, 0);
  for (int top = 0; top < viewport.height(); top += 37) {
    const QRect band(0, top, viewport.width(), 37);
    EXPECT_TRUE(painted(typed, band).copy(band) == whole.copy(band)) << "band at " << top;
  }
}

}  // namespace
}  // namespace pallimer::testing
