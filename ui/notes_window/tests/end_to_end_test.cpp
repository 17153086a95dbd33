// The two panes in a split pane over a real store on a library file: a click on a card, typing in
// the editor, the save, and the text found again in a new store on the same file.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "app/note_database/tests/library_fixture.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/notes_window/detail_view.h"
#include "ui/notes_window/sidebar_view.h"
#include "ui/notes_window/split_pane.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::noteAt;
using testing::openLibrary;
using testing::settleWidgets;
using testing::showActive;
using testing::waitUntil;

struct Window {
  // now: the drafts' dates; the wall clock when empty.
  explicit Window(NoteStore& store, Analytics& analytics, std::function<document::NoteTime()> now = {}) {
    pane = new SplitPane;
    window.reset(pane);
    sidebar = new SidebarView(store, paneFocus, {[&store] { store.list().setSelection(std::nullopt); }, {}});
    sidebar->setReduceMotion(true);
    detail = new DetailView(store, paneFocus, analytics, std::move(now));
    pane->setLeading(sidebar);
    pane->setTrailing(detail);
    pane->setMinimumWidths(360, 360);
    pane->setReduceMotion(true);
    showActive(*pane, {1000, 700});
  }
  PaneFocus paneFocus;
  SplitPane* pane;
  SidebarView* sidebar;
  DetailView* detail;
  std::unique_ptr<QWidget> window;
};

// Writes and commits every edit as a quit does.
void flushAsAQuitDoes(NoteStore& store) {
  std::optional<bool> flushed;
  store.flushForTermination("Edits on quit", false, [&](bool ok) { flushed = ok; });
  ASSERT_TRUE(waitUntil([&] { return flushed.has_value(); }));
  ASSERT_EQ(flushed, true);
}

TEST(NotesWindowEndToEnd, ClickACardTypeSaveAndReopen) {
  testing::LibraryFolder folder;
  const std::string path = folder.path("notes.vaskmere");
  document::Uuid chosen;
  {
    Harness harness;
    auto store = openLibrary(harness, path);
    ASSERT_TRUE(store->isDatabaseReady());
    for (int i = 0; i < 50; ++i) {
      store->newNote(noteAt("Note number " + std::to_string(i), i * 60, 0x30), false);
      if (i == 47) chosen = store->list().notes().front().id;
    }
    flushAsAQuitDoes(*store);
  }

  Harness harness;
  auto store = openLibrary(harness, path);
  ASSERT_EQ(store->list().notes().size(), 50u);
  Window window(*store, harness.analytics);
  NoteTimelineView& timeline = window.sidebar->timeline();
  const QModelIndex index = timeline.timelineModel().index(*timeline.timelineModel().rowOf(chosen));
  timeline.scrollTo(index, QAbstractItemView::PositionAtCenter);
  settleWidgets();
  const QPoint card = timeline.cardDelegate().cardRect(index, timeline.visualRect(index)).center().toPoint();
  QTest::mouseClick(timeline.viewport(), Qt::LeftButton, Qt::NoModifier, card);
  settleWidgets();
  ASSERT_EQ(store->list().selection(), chosen);
  EXPECT_EQ(harness.events(AnalyticsEvent::Kind::noteOpened), 1);

  window.paneFocus.set(Pane::editor);
  settleWidgets();
  BlockTextView& text = *window.detail->editor()->blockEditor().textView();
  EXPECT_EQ(text.toPlainText(), "Note number 47");
  QTest::keyClick(&text, Qt::Key_End);
  QTest::keyClicks(&text, " and more");
  settleWidgets();
  EXPECT_EQ(window.detail->editor()->statusBar()->wordText(), "5 words");

  const int saves = static_cast<int>(harness.backups->calls);
  harness.advance(600);  // the half-second save
  ASSERT_TRUE(waitUntil([&] { return harness.backups->calls > saves; }));

  Harness again;
  auto reopened = openLibrary(again, path);
  const auto position = reopened->list().index(chosen);
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(reopened->list().notes()[*position].document.plainText(), "Note number 47 and more");
}

// The timeline's texts from the top.
std::vector<std::string> cardTexts(NoteTimelineView& timeline) {
  std::vector<std::string> texts;
  for (int row = 0; row < timeline.timelineModel().rowCount(); ++row) {
    texts.push_back(timeline.timelineModel().noteAt(row).document.plainText());
  }
  return texts;
}

// Notes typed one after another within one second, whose creation times the library keeps in whole
// seconds, come back in the order they stood in, the top one selected, in the timeline as in the
// store.
TEST(NotesWindowEndToEnd, NotesTypedWithinOneSecondComeBackInTheirOrderWithTheTopOneSelected) {
  testing::LibraryFolder folder;
  const std::string path = folder.path("notes.vaskmere");
  const std::vector<std::string> typed = {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG", "HHH"};
  const std::vector<std::string> newestFirst(typed.rbegin(), typed.rend());
  {
    Harness harness;
    auto store = openLibrary(harness, path);
    ASSERT_TRUE(store->isDatabaseReady());
    document::NoteTime now(std::chrono::seconds(1'700'000'000));
    Window window(*store, harness.analytics, [&now] { return now += std::chrono::milliseconds(1); });
    for (const std::string& text : typed) {
      store->list().setSelection(std::nullopt);  // the editor shows a new draft
      window.paneFocus.set(Pane::editor);
      settleWidgets();
      QTest::keyClicks(window.detail->editor()->blockEditor().textView(), QString::fromStdString(text));
      settleWidgets();
    }
    ASSERT_LT(now, document::NoteTime(std::chrono::seconds(1'700'000'001)));
    ASSERT_EQ(cardTexts(window.sidebar->timeline()), newestFirst);
    flushAsAQuitDoes(*store);
  }

  Harness harness;
  auto reopened = openLibrary(harness, path);
  Window window(*reopened, harness.analytics);
  EXPECT_EQ(cardTexts(window.sidebar->timeline()), newestFirst);
  std::vector<std::string> listed;
  for (const auto& note : reopened->list().notes()) listed.push_back(note.document.plainText());
  EXPECT_EQ(listed, newestFirst);
  ASSERT_TRUE(reopened->list().selectedNote());
  EXPECT_EQ(reopened->list().selectedNote()->document.plainText(), "HHH");
}

}  // namespace
}  // namespace pallimer
