/*
 * Checks the sidebar over a test store: its empty messages, the search field, clicks and arrows on
 * the cards, the look of the field over card text, and scrolling to a linked note. Most tests use
 * a host that builds the store, then the sidebar on it, and counts the deselect calls. Tests about
 * a library that fails or is still loading build their own harness, because its state has to be
 * set before the store opens. Input goes in through the widgets or the store, and the results are
 * read from both, as query and selection travel either way.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QScreen>

#include "ui/notes_window/sidebar_view.h"
#include "ui/notes_window/tests/search_field_over_cards.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer {
namespace {

using testing::noteAt;
using testing::settleWidgets;
using testing::showActive;
using testing::StoreFixture;

struct SidebarHost : StoreFixture {
  explicit SidebarHost(std::vector<document::Note> stored = {}) : StoreFixture(std::move(stored)) {
    // The deselect action only counts its calls and leaves the store's selection alone, so a test
    // sees the request itself.
    sidebar = std::make_unique<SidebarView>(*store, paneFocus, SidebarActions{[this] { ++deselects; }, {}});
    sidebar->setReduceMotion(true);
    showActive(*sidebar, {600, 500});
  }
  // Maps a note to its row, the row to its rectangle and that to the card inside it. The result is
  // in viewport coordinates at the current scroll position. The note must be in the timeline, as
  // its row is used without a check.
  QPoint cardCentre(const document::Uuid& id) const {
    NoteTimelineView& view = sidebar->timeline();
    const QModelIndex index = view.timelineModel().index(*view.timelineModel().rowOf(id));
    return view.cardDelegate().cardRect(index, view.visualRect(index)).center().toPoint();
  }
  std::unique_ptr<SidebarView> sidebar;
  int deselects = 0;
};

TEST(Sidebar, AnEmptyLibraryShowsNoNotes) {
  SidebarHost host;
  EXPECT_EQ(host.sidebar->emptyTitle(), "No Notes");
  EXPECT_EQ(host.sidebar->emptyDescription(), "Press Ctrl+N to create your first note.");
}

TEST(Sidebar, ALibraryThatCouldNotBeOpenedInvitesNoFirstNote) {
  testing::Harness harness;
  // Set before the store is opened, so that the opening itself fails and leaves a recovery issue
  // behind.
  harness.fake.failure = "not a library";
  std::unique_ptr<NoteStore> store = harness.openStore();
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue());
  PaneFocus paneFocus;
  SidebarView sidebar(*store, paneFocus, {});
  showActive(sidebar, {600, 500});
  EXPECT_EQ(sidebar.timeline().timelineModel().rowCount(), 0);
  EXPECT_EQ(sidebar.emptyTitle(), "");
  EXPECT_EQ(sidebar.emptyDescription(), "");
}

// No invitation either while an empty library is still loading or while a recovery runs over it:
// "No Notes" shows once the library is open for editing.
TEST(Sidebar, AnEmptyLibraryShowsNoNotesOnlyWhileItCanBeEdited) {
  testing::Harness harness;
  // Closed before the store is made, so the load waits there and the sidebar can be seen while the
  // library is not ready.
  harness.fake.gate.close();
  NoteStore store(harness.environment(),
                  QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("pallimer-fake-library/notes.vaskmere"))), false);
  PaneFocus paneFocus;
  SidebarView sidebar(store, paneFocus, {});
  showActive(sidebar, {600, 500});
  ASSERT_FALSE(store.isDatabaseReady());
  EXPECT_EQ(sidebar.emptyTitle(), "");

  harness.fake.gate.open();
  settleWidgets();
  ASSERT_TRUE(store.isDatabaseReady());
  EXPECT_EQ(sidebar.emptyTitle(), "No Notes");
  // The title is read right after each change of the flag, with no settling between, so the
  // sidebar has to follow the flag at once.
  store.recovery().setLibraryRecoveryBusy(true);
  EXPECT_EQ(sidebar.emptyTitle(), "");
  store.recovery().setLibraryRecoveryBusy(false);
  EXPECT_EQ(sidebar.emptyTitle(), "No Notes");
}

TEST(Sidebar, NoMatchesQuotesTheQueryAsTyped) {
  SidebarHost empty;
  // With a query present, even a blank one, an empty library reports "No Matches" instead of "No
  // Notes", and the blanks are quoted as they were typed.
  QTest::keyClicks(&empty.sidebar->searchField(), "  ");
  EXPECT_EQ(empty.store->list().query(), "  ");
  EXPECT_EQ(empty.sidebar->emptyTitle(), "No Matches");
  EXPECT_EQ(empty.sidebar->emptyDescription(), "No note contains \u201C  \u201D.");

  SidebarHost full({noteAt("apple pie", 1, 1), noteAt("pear", 2, 2)});
  QTest::keyClicks(&full.sidebar->searchField(), "  ");  // a blank query lists every note
  EXPECT_EQ(full.sidebar->emptyTitle(), "");
  EXPECT_EQ(full.sidebar->timeline().timelineModel().rowCount(), 2);
  // These keys join the two blanks already in the field, which makes the query "  Kiwi " with the
  // blanks kept at both ends.
  QTest::keyClicks(&full.sidebar->searchField(), "Kiwi ");
  EXPECT_EQ(full.sidebar->emptyDescription(), "No note contains \u201C  Kiwi \u201D.");
  // Set through the store, the query must show up in the field as well. "APPLE" finds "apple pie",
  // so the search ignores case.
  full.store->list().setQuery("APPLE");
  EXPECT_EQ(full.sidebar->searchField().text(), "APPLE");
  EXPECT_EQ(full.sidebar->timeline().timelineModel().rowCount(), 1);
  EXPECT_EQ(full.sidebar->emptyTitle(), "");
}

TEST(Sidebar, TheClearButtonShowsFromTheFirstCharacterAndClearingRecordsNothing) {
  SidebarHost host({noteAt("apple", 1, 1)});
  EXPECT_FALSE(host.sidebar->clearButton().isVisible());
  EXPECT_EQ(host.sidebar->clearButton().accessibleName(), "Clear search");
  EXPECT_EQ(host.sidebar->searchField().accessibleName(), "Search notes");
  EXPECT_EQ(host.sidebar->searchField().placeholderText(), "Search notes");
  QTest::keyClicks(&host.sidebar->searchField(), "a");
  EXPECT_TRUE(host.sidebar->clearButton().isVisible());
  EXPECT_EQ(host.searched(), 1);
  QTest::mouseClick(&host.sidebar->clearButton(), Qt::LeftButton);
  EXPECT_EQ(host.store->list().query(), "");
  EXPECT_EQ(host.sidebar->searchField().text(), "");
  EXPECT_FALSE(host.sidebar->clearButton().isVisible());
  // Still one, from the letter typed above: emptying the field does not count as a search.
  EXPECT_EQ(host.searched(), 1);
}

TEST(Sidebar, TheSearchBoxKeepsItsInsetsAndWidth) {
  SidebarHost host;
  // At 600 wide the insets would leave 600 - 12 - 140 = 448, so here the limit of 430 decides.
  EXPECT_EQ(host.sidebar->searchBox().geometry(), QRect(12, 12, 430, 28));  // never wider than 430
  host.sidebar->resize(500, 500);
  // 500 - 12 - 140 gives 348, below the limit, so the width now follows the sidebar.
  EXPECT_EQ(host.sidebar->searchBox().geometry(), QRect(12, 12, 500 - 12 - 140, 28));
  host.sidebar->setShowsSidebarToggle(true);
  // The toggle moves the left edge from 12 to 48 and the right edge stays at 360, so the box
  // shrinks to 312.
  EXPECT_EQ(host.sidebar->searchBox().geometry(), QRect(48, 12, 500 - 48 - 140, 28));
}

TEST(Sidebar, ClicksOpenThroughTheStoreAndArrowsSelectWithoutOpening) {
  const auto a = noteAt("a", 3, 1);
  const auto b = noteAt("b", 2, 2);
  SidebarHost host({a, b});
  host.store->list().setSelection(std::nullopt);
  QTest::mouseClick(host.sidebar->timeline().viewport(), Qt::LeftButton, Qt::NoModifier, host.cardCentre(b.id));
  EXPECT_EQ(host.store->list().selection(), b.id);
  EXPECT_EQ(host.opened(), 1);
  // A click on the note that is already selected leaves the selection as it is but counts as
  // another opening.
  QTest::mouseClick(host.sidebar->timeline().viewport(), Qt::LeftButton, Qt::NoModifier, host.cardCentre(b.id));
  EXPECT_EQ(host.store->list().selection(), b.id);
  EXPECT_EQ(host.opened(), 2);
  EXPECT_EQ(host.paneFocus.value(), Pane::sidebar);

  QTest::keyClick(&host.sidebar->timeline(), Qt::Key_Up);
  EXPECT_EQ(host.store->list().selection(), a.id);
  EXPECT_EQ(host.opened(), 2);

  // This point hits no card, so the click ends in the deselect action.
  QTest::mouseClick(host.sidebar->timeline().viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 100));
  EXPECT_EQ(host.deselects, 1);
}

// Cards scrolled under the search field show through its glass only as a soft shade: the field over
// a card's text looks nearly as it does over the blank page, and "Search notes" reads the same.
TEST(Sidebar, CardTextUnderTheSearchFieldIsBlurredAway) {
  SidebarHost host(testing::inkyNotes());
  SidebarView& sidebar = *host.sidebar;
  // Takes the picture from the screen after settling, so it holds what is really shown, with the
  // glass and the cards beneath it together.
  const auto window = [&] {
    settleWidgets();
    return sidebar.screen()->grabWindow(sidebar.winId()).toImage();
  };
  const QImage overPage = window();
  const QRect inside = testing::scrollFirstCardUnderSearchField(sidebar);
  // First looks without the field, to prove that sharp text lies there. Over a blank stretch of
  // page the blur check below would pass without testing anything.
  sidebar.searchBox().hide();
  ASSERT_GT(testing::steepestStep(window(), testing::pastPlaceholder(inside)), 120) << "no card text under the field";
  sidebar.searchBox().show();
  const QImage overCard = window();

  EXPECT_LT(testing::steepestStep(overCard, testing::pastPlaceholder(inside)), 12);
  // The second check compares shades, not edges: no pixel inside the field, placeholder included,
  // may differ by 24 greys or more from the picture over the blank page.
  int furthest = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      furthest = std::max(furthest, std::abs(qGray(overCard.pixel(x, y)) - qGray(overPage.pixel(x, y))));
    }
  }
  EXPECT_LT(furthest, 24);
}

// A note opened through a link far down the list is brought into view, also when its link clears a
// search that hid it.
TEST(Sidebar, ANoteOpenedThroughALinkIsScrolledIntoView) {
  std::vector<document::Note> notes;
  // The times fall as the index rises, so the list runs in the order of this vector and note 55
  // starts far below the visible part.
  for (int i = 0; i < 60; ++i) {
    notes.push_back(noteAt("note " + std::to_string(i), 1000 - i, static_cast<std::uint8_t>(i + 1)));
  }
  SidebarHost host(notes);
  NoteTimelineView& timeline = host.sidebar->timeline();
  // Looks at the middle of the row only. The note must be in the timeline, so do not call this
  // while a query hides it.
  const auto shown = [&](const document::Uuid& id) {
    const QModelIndex index = timeline.timelineModel().index(*timeline.timelineModel().rowOf(id));
    return timeline.viewport()->rect().contains(timeline.visualRect(index).center());
  };
  ASSERT_FALSE(shown(notes[55].id));

  host.store->links().openNoteLink(QUrl(QString::fromStdString(document::NoteLink{notes[55].id}.url())));
  settleWidgets();
  EXPECT_EQ(host.store->list().selection(), notes[55].id);
  EXPECT_TRUE(shown(notes[55].id));

  // The query matches note 1 and notes 10 to 19. Opening the link has to clear it before there is
  // a row for note 40 to scroll to.
  host.store->list().setQuery("note 1");  // hides note 40
  host.store->links().openNoteLink(QUrl(QString::fromStdString(document::NoteLink{notes[40].id}.url())));
  settleWidgets();
  EXPECT_EQ(host.store->list().query(), "");
  EXPECT_TRUE(shown(notes[40].id));
}

}  // namespace
}  // namespace pallimer
