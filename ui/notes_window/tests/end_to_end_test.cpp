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
  explicit Window(NoteStore& store, Analytics& analytics) {
    pane = new SplitPane;
    window.reset(pane);
    sidebar = new SidebarView(store, paneFocus, {[&store] { store.setSelection(std::nullopt); }, {}});
    sidebar->setReduceMotion(true);
    detail = new DetailView(store, paneFocus, analytics);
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
      if (i == 47) chosen = store->notes().front().id;
    }
    std::optional<bool> flushed;
    store->flushForTermination("Edits on quit", false, [&](bool ok) { flushed = ok; });
    ASSERT_TRUE(waitUntil([&] { return flushed.has_value(); }));
    ASSERT_EQ(flushed, true);
  }

  Harness harness;
  auto store = openLibrary(harness, path);
  ASSERT_EQ(store->notes().size(), 50u);
  Window window(*store, harness.analytics);
  NoteTimelineView& timeline = window.sidebar->timeline();
  const QModelIndex index = timeline.timelineModel().index(*timeline.timelineModel().rowOf(chosen));
  timeline.scrollTo(index, QAbstractItemView::PositionAtCenter);
  settleWidgets();
  const QPoint card = timeline.cardDelegate().cardRect(index, timeline.visualRect(index)).center().toPoint();
  QTest::mouseClick(timeline.viewport(), Qt::LeftButton, Qt::NoModifier, card);
  settleWidgets();
  ASSERT_EQ(store->selection(), chosen);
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
  const auto position = reopened->index(chosen);
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(reopened->notes()[*position].document.plainText(), "Note number 47 and more");
}

}  // namespace
}  // namespace pallimer
