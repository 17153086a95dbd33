// The archive list and preview on the offscreen platform, over an archive model whose rows come from
// a script.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextBlock>

#include "ui/note_views/block_excerpt_layout.h"
#include "ui/notes_window/archive_list.h"
#include "ui/notes_window/archive_preview.h"
#include "ui/notes_window/tests/scripted_archive.h"
#include "ui/notes_window/tests/window_fixture.h"
#include "ui/toolkit/colors.h"

namespace pallimer {
namespace {

using testing::archivedID;
using testing::archivedNote;
using testing::settleWidgets;
using testing::showActive;
using testing::StoreFixture;

// One model feeds the list and, in PreviewHost, the preview. The list is declared after the model
// it refers to, so it is destroyed first.
struct ArchiveHost : StoreFixture {
  ArchiveHost() {
    model.attach(*store);
    scripted.install(model);
    // The callback counts how often the list asks for the preview. Tests compare this count with
    // the selection, since the two don't change together in every case.
    list = std::make_unique<ArchiveList>(model, [this] { ++selects; });
    // The page key tests read the scroll bar straight after the key press, with no wait for an
    // animation.
    list->setReduceMotion(true);
    showActive(*list, {600, 700});
  }
  // Works once per host, because showing an archive that is already shown reads nothing. To change
  // the rows later, set them in the script and call reload on the model.
  void open(ArchivedNoteList rows) {
    scripted.rows = std::move(rows);
    model.showArchive();
    settleWidgets();
  }
  ArchiveModel model{&harness.analytics};
  testing::ScriptedArchive scripted;
  std::unique_ptr<ArchiveList> list;
  int selects = 0;
};

TEST(ArchiveList, LoadingEmptyAndNoMatchStates) {
  ArchiveHost host;
  host.scripted.gate.close();
  host.model.showArchive();
  EXPECT_EQ(host.list->loadingText(), "Loading archive…");
  // While the first read is held, the list mustn't claim that the archive is empty.
  EXPECT_EQ(host.list->overlayTitle(), "");
  EXPECT_FALSE(host.list->refreshButton().isEnabled());
  host.scripted.gate.open();
  settleWidgets();
  EXPECT_EQ(host.list->loadingText(), "");
  EXPECT_TRUE(host.list->refreshButton().isEnabled());
  EXPECT_EQ(host.list->overlayTitle(), "Archive is empty");
  EXPECT_EQ(host.list->overlaySubtitle(), "Archived notes will appear here.");

  QTest::keyClicks(&host.list->searchField(), "x");  // a query over an empty archive
  // The archive is still empty, but a non-empty query is enough to choose the search wording.
  EXPECT_EQ(host.list->overlayTitle(), "No matches");
  EXPECT_EQ(host.list->overlaySubtitle(), "Try another search.");

  // A reload over shown cards keeps them and shows no progress; refresh waits for it.
  host.model.setQuery("");
  // One card must be on show before the gate is closed again, since the loading text depends on
  // whether there is something to keep showing.
  host.scripted.rows = {archivedNote("kept", 1, 1)};
  host.model.reload();
  settleWidgets();
  host.scripted.gate.close();
  host.model.reload();
  EXPECT_EQ(host.list->loadingText(), "");
  EXPECT_EQ(host.list->list().rows().rowCount(), 1);
  EXPECT_FALSE(host.list->refreshButton().isEnabled());
  host.scripted.gate.open();
  settleWidgets();
  EXPECT_TRUE(host.list->refreshButton().isEnabled());
}

TEST(ArchiveList, AReadErrorShowsItsMessageAndTryAgainReloads) {
  ArchiveHost host;
  host.scripted.fails = true;
  host.open({});
  EXPECT_EQ(host.list->errorText(), "Could not read archive. Try again.");
  EXPECT_EQ(host.list->overlayTitle(), "");  // no empty state beside the error
  // A failed read isn't repeated by itself: the second one comes from the click below.
  EXPECT_EQ(host.scripted.reads, 1);
  host.scripted.fails = false;
  host.scripted.rows = {archivedNote("back", 1, 1)};
  QTest::mouseClick(&host.list->tryAgainButton(), Qt::LeftButton);
  settleWidgets();
  EXPECT_EQ(host.scripted.reads, 2);
  EXPECT_EQ(host.list->errorText(), "");
  EXPECT_EQ(host.list->list().rows().rowCount(), 1);
}

TEST(ArchiveList, ArrowsMoveTheSelectionAndRightAsksForThePreview) {
  ArchiveHost host;
  host.open({archivedNote("one", 3, 1), archivedNote("two", 2, 2), archivedNote("three", 1, 3)});
  ArchiveListView& view = host.list->list();
  QTest::keyClick(&view, Qt::Key_Right);  // nothing selected: still asks
  EXPECT_EQ(host.selects, 1);
  EXPECT_EQ(host.model.selection(), std::nullopt);
  // With nothing selected, Down starts at the first card and Up, further below, at the last one.
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_EQ(host.model.selection(), archivedID(1));
  // The first request came from Right. This one comes from the selection going from nothing to a
  // note, with no further key.
  EXPECT_EQ(host.selects, 2);  // the selection became a note
  QTest::keyClick(&view, Qt::Key_Up);  // never before the first
  EXPECT_EQ(host.model.selection(), archivedID(1));
  QTest::keyClick(&view, Qt::Key_Left);
  EXPECT_EQ(host.model.selection(), archivedID(1));
  host.model.setSelection(std::nullopt);
  QTest::keyClick(&view, Qt::Key_Up);
  EXPECT_EQ(host.model.selection(), archivedID(3));

  host.model.setQuery("zzz");  // nothing visible: Right does nothing
  // The count is taken after the query is set, so only the key press is measured.
  const int before = host.selects;
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_EQ(host.selects, before);
}

TEST(ArchiveList, PageKeysScrollByAPageAndHomeAndEndToTheEnds) {
  ArchiveHost host;
  ArchivedNoteList rows;
  // The dates fall from 100 to 61, so the cards keep the order in which they are made.
  for (int i = 0; i < 40; ++i) rows.push_back(archivedNote("archived " + std::to_string(i), 100 - i, static_cast<std::uint8_t>(i + 1)));
  host.open(std::move(rows));
  ArchiveListView& view = host.list->list();
  const QScrollBar& bar = *view.verticalScrollBar();
  // With more than three pages to scroll, one page down from the top and one page up from the
  // bottom both move a full page and aren't cut short at an end.
  ASSERT_GT(bar.maximum(), 3 * bar.pageStep());
  QTest::keyClick(&view, Qt::Key_PageDown);
  EXPECT_EQ(bar.value(), bar.pageStep());
  QTest::keyClick(&view, Qt::Key_End);
  EXPECT_EQ(bar.value(), bar.maximum());
  QTest::keyClick(&view, Qt::Key_PageUp);
  EXPECT_EQ(bar.value(), bar.maximum() - bar.pageStep());
  QTest::keyClick(&view, Qt::Key_Home);
  EXPECT_EQ(bar.value(), 0);
  // Unlike the arrows, these four keys only scroll and leave the selection alone.
  EXPECT_EQ(host.model.selection(), std::nullopt);
}

TEST(ArchiveList, AClickSelectsACardAndFocusesTheList) {
  ArchiveHost host;
  host.open({archivedNote("one", 3, 1), archivedNote("two", 2, 2)});
  ArchiveListView& view = host.list->list();
  const QModelIndex second = view.rows().index(1);
  // The card is smaller than its row or may be, so the point is taken from the card's own
  // rectangle. It is in viewport coordinates, as the click below needs.
  const QPoint centre = view.cardDelegate().cardRect(second, view.visualRect(second)).center().toPoint();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_EQ(host.model.selection(), archivedID(2));
  EXPECT_EQ(host.selects, 1);
  EXPECT_TRUE(view.hasFocus());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);  // already selected
  EXPECT_EQ(host.selects, 1);
}

TEST(ArchiveList, CardsShowArchivedOrTheDateAndEmptiedNotes) {
  ArchiveHost host;
  host.scripted.fallbacks = {{archivedID(3), document::SemanticDocument::legacy("last words", archivedID(3))}};
  host.open({archivedNote("dated", 10, 1), archivedNote("undated", std::nullopt, 2), archivedNote("", 5, 3),
             archivedNote("", 4, 4)});
  ArchiveListView& view = host.list->list();
  ArchiveCardDelegate& cards = view.cardDelegate();
  // Finds rows by id, so the checks don't depend on the sort order. The result of rowOf is used
  // unchecked: pass only ids that are listed.
  const auto row = [&](std::uint8_t id) { return view.rows().index(*view.rows().rowOf(archivedID(id))); };
  // A card shows either the word or the date, never both. The preview differs: there the word
  // stands before the date.
  EXPECT_EQ(cards.dateLine(row(2)), "Archived");
  EXPECT_NE(cards.dateLine(row(1)), "Archived");
  EXPECT_FALSE(cards.dateLine(row(1)).contains("Archived"));
  EXPECT_EQ(cards.cardText(row(1)).text, "dated");
  // Notes 3 and 4 are both emptied. Only 3 has a last text to show; 4 falls back to the fixed
  // label.
  EXPECT_EQ(cards.cardText(row(3)).text, "last words");
  EXPECT_EQ(cards.cardText(row(4)).text, "Emptied note");
  // The 25 characters are exactly the label with its closing space, so the check leaves open how
  // the last text follows.
  EXPECT_EQ(view.rows().data(row(3), Qt::AccessibleTextRole).toString().left(25), "Emptied note. Last text: ");
  EXPECT_EQ(view.rows().data(row(4), Qt::AccessibleTextRole).toString(), "Emptied note");
  EXPECT_EQ(view.rows().data(row(1), Qt::AccessibleDescriptionRole).toString(),
            "Archived note. Select to preview and restore.");
}

TEST(ArchiveList, ACardShowsAtMostFiveLinesOfItsNote) {
  ArchiveHost host;
  std::string words;
  // Sixty times 32 characters make 1,920, far more than five lines at this card width.
  for (int i = 0; i < 60; ++i) words += "Words of a note to keep around. ";
  host.open({archivedNote(words, 10, 1), archivedNote("short", 5, 2)});
  ArchiveListView& view = host.list->list();
  ArchiveCardDelegate& cards = view.cardDelegate();
  for (std::uint8_t id : {1, 2}) {
    SCOPED_TRACE(id);
    const QModelIndex index = view.rows().index(*view.rows().rowOf(archivedID(id)));
    // The text has the card's width less the padding on both sides. Lines must be counted at that
    // width, or the count differs from what is drawn.
    const double textWidth = cards.cardRect(index, view.visualRect(index)).width() - 2 * ArchiveCardDelegate::kCardPadding;
    const AttributedText& text = cards.cardText(index);
    EXPECT_LE(BlockExcerptLayout::lineCount(text, textWidth), ArchiveCardDelegate::kMaximumLines);
    // The ellipsis must appear on the long note and must not appear on the short one, which fits.
    EXPECT_EQ(text.text.endsWith(BlockExcerptLayout::kLineEllipsis), id == 1) << text.text.toStdString();
  }
}

TEST(ArchiveList, TheSearchBarKeepsItsInsets) {
  ArchiveHost host;
  host.list->resize(400, 600);
  // The right inset is 140 without the sidebar toggle and 12 with it, while the left one grows
  // from 12 to 48. At a list width of 400 the box is therefore 248 wide, then 340.
  EXPECT_EQ(host.list->searchBox().geometry(), QRect(12, 12, 400 - 12 - 140, 28));
  host.list->setShowsSidebarToggle(true);
  EXPECT_EQ(host.list->searchBox().geometry(), QRect(48, 12, 400 - 48 - 12, 28));
  host.list->resize(900, 600);
  // The insets alone would give 900 - 48 - 12 = 840, but the box stops growing at 430.
  EXPECT_EQ(host.list->searchBox().width(), 430);
  EXPECT_FALSE(host.list->clearButton().isVisible());
  // A single space is already a query, so it can be cleared.
  QTest::keyClicks(&host.list->searchField(), " ");
  EXPECT_TRUE(host.list->clearButton().isVisible());
  QTest::mouseClick(&host.list->clearButton(), Qt::LeftButton);
  EXPECT_EQ(host.model.query(), "");
  EXPECT_FALSE(host.list->clearButton().isVisible());
}

// Adds the preview to the same model, so selecting a note in the model is enough to change what it
// shows. Being in the derived class, the preview is destroyed before the model.
struct PreviewHost : ArchiveHost {
  PreviewHost() {
    preview = std::make_unique<ArchivePreview>(model);
    showActive(*preview, {700, 600});
  }
  std::unique_ptr<ArchivePreview> preview;
};

TEST(ArchivePreview, ShowsThePromptTheDateAndTheEmptiedMarks) {
  PreviewHost host;
  host.scripted.fallbacks = {{archivedID(3), document::SemanticDocument::legacy("last words", archivedID(3))}};
  host.open({archivedNote("dated", 10, 1), archivedNote("undated", std::nullopt, 2), archivedNote("", 5, 3),
             archivedNote("", 4, 4)});
  ArchivePreview& preview = *host.preview;
  EXPECT_FALSE(preview.showsEntry());
  EXPECT_EQ(preview.prompt().text(), "Select an archived note");

  struct Case {
    std::uint8_t id;
    // The text of the label above the body, or nothing where the label must be hidden.
    std::optional<QString> emptied;
    QString body;
    bool secondaryBody;
  };
  // Note 3 shows its last text under a label that says so. Note 4 has none, so the body repeats
  // the label. Both use the secondary text colour, which marks the body as not being the note's
  // present content.
  const Case cases[] = {
      {1, std::nullopt, "dated", false},
      {2, std::nullopt, "undated", false},
      {3, "Emptied note · Last saved text", "last words", true},
      {4, "Emptied note", "Emptied note", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    host.model.setSelection(archivedID(c.id));
    ASSERT_TRUE(preview.showsEntry());
    // Asks whether the label is hidden within the preview, whatever the state of the window around
    // it.
    EXPECT_EQ(preview.emptiedLabel().isVisibleTo(&preview), c.emptied.has_value());
    if (c.emptied) {
      EXPECT_EQ(preview.emptiedLabel().text(), *c.emptied);
    }
    EXPECT_EQ(preview.body().text(), c.body);
    EXPECT_EQ(preview.body().palette().color(QPalette::WindowText) == toolkit::secondaryText(), c.secondaryBody);
  }
  host.model.setSelection(archivedID(2));
  EXPECT_EQ(preview.dateLabel().text(), "Archived");
  host.model.setSelection(archivedID(1));
  EXPECT_TRUE(preview.dateLabel().text().startsWith("Archived "));
  // The text must go on after the word. How the date is written isn't fixed here.
  EXPECT_GT(preview.dateLabel().text().size(), QString("Archived ").size());
}

TEST(ArchivePreview, RestoreIsDisabledExactlyWhileTheNoteIsRestoring) {
  const auto gone = testing::noteAt("gone", 3, 9);
  PreviewHost host;
  // Replaces the script's reader by the store's, because the restore goes to the library and must
  // find there the note that the preview shows.
  host.model.read = [&](platform::CancellationToken token) { return host.store->readArchivedNotes(token); };
  host.harness.fake.library->archived = {gone};
  host.model.showArchive();
  testing::settle();
  host.model.setSelection(gone.id);
  settleWidgets();
  ASSERT_TRUE(host.preview->showsEntry());
  EXPECT_TRUE(host.preview->restoreButton().isEnabled());
  host.harness.fake.library->holdCall = "restore";
  host.harness.fake.library->gate.close();
  QTest::mouseClick(&host.preview->restoreButton(), Qt::LeftButton);
  settleWidgets();
  EXPECT_FALSE(host.preview->restoreButton().isEnabled());
  // Set while the call waits at the gate, so it fails once released. The note then stays in the
  // archive and its button works again; a restore that succeeded would have removed the entry.
  host.harness.fake.library->failingCall = "restore";
  host.harness.fake.library->failNext = "refused";
  host.harness.fake.library->gate.open();
  settleWidgets();
  EXPECT_TRUE(host.model.restoring().empty());
  EXPECT_TRUE(host.preview->restoreButton().isEnabled());
}

}  // namespace
}  // namespace pallimer
