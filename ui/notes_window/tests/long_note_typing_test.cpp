// Typing in a long note with its card on screen, through the real key events: the card is cut again
// only when what it shows can change.
#include <gtest/gtest.h>

#include <QHBoxLayout>

#include "document/fresh_uuid.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/note_views/block_excerpt_layout.h"
#include "ui/notes_window/detail_view.h"
#include "ui/notes_window/sidebar_view.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer {
namespace {

using testing::settleWidgets;
using testing::showActive;
using testing::StoreFixture;

// Each paragraph is a container of its own with its number in the text, so a test can find one
// spot deep in the note by searching for it. All of the text is ASCII, which keeps byte positions
// and character positions equal.
document::Note longNote(int paragraphs) {
  std::vector<document::SemanticContainer> containers;
  for (int i = 0; i < paragraphs; ++i) {
    containers.push_back({freshUuid(), document::SemanticBlockKind::text, std::nullopt,
                          {{freshUuid(), "Paragraph " + std::to_string(i) + " of a long note", {}}}});
  }
  const document::NoteTime time(std::chrono::seconds(1'700'000'000));
  return {freshUuid(), document::SemanticDocument(std::move(containers)), time, time};
}

// Shows the sidebar and the editor side by side on one store that holds a single note, already
// selected and with the editor focused. A key typed on the right therefore reaches the card on the
// left through the store.
struct TypingWindow : StoreFixture {
  explicit TypingWindow(document::Note note) : StoreFixture({note}), id(note.id) {
    window = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(window.get());
    sidebar = new SidebarView(*store, paneFocus, {}, window.get());
    sidebar->setReduceMotion(true);
    sidebar->setFixedWidth(480);
    detail = new DetailView(*store, paneFocus, harness.analytics, {}, window.get());
    row->addWidget(sidebar);
    row->addWidget(detail);
    showActive(*window, {1100, 600});
    store->list().setSelection(id);
    paneFocus.set(Pane::editor);
    settleWidgets();
  }
  const NoteCardDelegate& cards() const { return sidebar->timeline().cardDelegate(); }
  // Row 0 is the note under test, as the store holds no other.
  QString cardText() const { return cards().cardText(sidebar->timeline().timelineModel().index(0)).text; }
  BlockTextView& textView() const { return *detail->editor()->blockEditor().textView(); }
  // The repaint at the end paints at once instead of waiting for the event loop, so a cut that the
  // typing calls for is already counted when this returns.
  void typeAt(std::int64_t offset, const QString& text) {
    textView().setSelectionRange(blockediting::TextRange::caret(offset));
    QTest::keyClicks(&textView(), text);
    settleWidgets();
    sidebar->timeline().viewport()->repaint();
  }
  std::string storedText() const { return store->list().notes().front().document.plainText(); }

  document::Uuid id;
  std::unique_ptr<QWidget> window;
  SidebarView* sidebar = nullptr;
  DetailView* detail = nullptr;
};

TEST(LongNoteTyping, KeysPastTheCardsLinesLeaveTheCutAndKeysInThemCutAgain) {
  TypingWindow window(longNote(2'000));
  // Paints the card once before the count is taken, so that its first cut is not mistaken for one
  // caused by typing.
  window.sidebar->timeline().viewport()->repaint();
  const QString shown = window.cardText();
  ASSERT_TRUE(shown.startsWith("Paragraph 0 of a long note Paragraph 1")) << shown.left(300).toStdString();
  // The ellipsis proves that the card ends before the note does, so there is text beyond its lines
  // to type in.
  ASSERT_TRUE(shown.endsWith(BlockExcerptLayout::kLineEllipsis)) << shown.left(300).toStdString();
  const std::int64_t cuts = window.cards().cutsMade();

  // A byte position in the stored text, used as the caret offset below. Paragraph 1000 of 2000
  // lies far past what the card shows.
  const std::int64_t middle = static_cast<std::int64_t>(window.storedText().find("Paragraph 1000 "));
  window.typeAt(middle, "typed ");
  ASSERT_NE(window.storedText().find("typed Paragraph 1000 "), std::string::npos);
  EXPECT_EQ(window.cards().cutsMade(), cuts);
  EXPECT_EQ(window.cardText(), shown);

  window.typeAt(0, "New ");
  ASSERT_TRUE(window.storedText().starts_with("New Paragraph 0"));
  // Asks only for more cuts than before, not for a number per key, so cuts may be joined without
  // failing the test.
  EXPECT_GT(window.cards().cutsMade(), cuts);
  EXPECT_TRUE(window.cardText().startsWith("New Paragraph 0 of a long note")) << window.cardText().left(300).toStdString();
}

}  // namespace
}  // namespace pallimer
