// The archive mode over a real library file: a note archived from the live notes is found in the
// archive list, previewed and restored, while the window stays in the archive.
#include <gtest/gtest.h>

#include "app/note_database/tests/library_fixture.h"
#include "ui/notes_window/archive_list.h"
#include "ui/notes_window/archive_preview.h"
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

// Counts the library's log entries with exactly this message. No row or a null value counts as 0,
// so the test can poll until the commit appears.
int commitsNamed(const std::string& path, const std::string& message) {
  const auto rows = testing::querySQL(path, "SELECT count(*) FROM vask_log WHERE message = '" + message + "'");
  return rows.empty() || !rows.front().front() ? 0 : std::stoi(*rows.front().front());
}

TEST(ArchiveEndToEnd, ArchiveShowSelectAndRestoreStayingInTheArchive) {
  testing::LibraryFolder folder;
  const std::string path = folder.path("notes.vaskmere");
  {
    Harness harness;
    auto store = openLibrary(harness, path);
    ASSERT_TRUE(store->isDatabaseReady());
    store->newNote(noteAt("Keep me", 60, 0x51), false);
    store->newNote(noteAt("Archive me", 120, 0x52), false);
    std::optional<bool> flushed;
    // The first store is closed at the end of this block, so the test waits for the flush to
    // report back. The reported result is not checked here; finding two notes after reopening is
    // what shows they were written.
    store->flushForTermination("Edits on quit", false, [&](bool ok) { flushed = ok; });
    ASSERT_TRUE(waitUntil([&] { return flushed.has_value(); }));
  }

  // A second harness and store read the notes back from the file, so nothing below rests on what
  // the first one held in memory.
  Harness harness;
  auto store = openLibrary(harness, path);
  ASSERT_EQ(store->list().notes().size(), 2u);
  // The store gives each new note an id of its own.
  const document::Note archived = *std::ranges::find(store->list().notes(), std::string("Archive me"), [](const auto& note) {
    return note.document.plainText();
  });
  ArchiveModel model(&harness.analytics);
  model.attach(*store);
  model.archive(archived.id, AnalyticsArchiveVia::contextMenu);
  ASSERT_TRUE(waitUntil([&] { return !store->list().index(archived.id); }));
  // The note leaving the list does not show that the commit is in the file, so the log is waited
  // for separately.
  ASSERT_TRUE(waitUntil([&] { return commitsNamed(path, "Archive “Archive me”") == 1; }));

  SplitPane window;
  auto* list = new ArchiveList(model, {});
  auto* preview = new ArchivePreview(model);
  // With motion reduced on the list and the window, the test does not have to wait for their
  // animations before it clicks.
  list->setReduceMotion(true);
  window.setLeading(list);
  window.setTrailing(preview);
  window.setReduceMotion(true);
  model.setWindow(&window);
  showActive(window, {1000, 700});
  model.showArchive();
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
  settleWidgets();
  ASSERT_EQ(list->list().rows().rowCount(), 1);

  ArchiveListView& view = list->list();
  const QModelIndex card = view.rows().index(0);
  // The click goes to the centre of the card as the delegate draws it, not of the row, since the
  // card need not fill its row.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                    view.cardDelegate().cardRect(card, view.visualRect(card)).center().toPoint());
  ASSERT_EQ(model.selection(), archived.id);
  ASSERT_TRUE(preview->showsEntry());
  EXPECT_EQ(preview->body().text(), "Archive me");

  // A restore the chain drops (here: the library handed to recovery meanwhile) gives the button back.
  QTest::mouseClick(&preview->restoreButton(), Qt::LeftButton);
  EXPECT_FALSE(preview->restoreButton().isEnabled());
  // The order matters: the restore has been requested but not finished, as the disabled button
  // shows, when the library becomes busy. The request is then dropped, which must clear the
  // restoring set and enable the button without bringing the note back.
  store->recovery().setLibraryRecoveryBusy(true);
  ASSERT_TRUE(waitUntil([&] { return model.restoring().empty(); }));
  EXPECT_TRUE(preview->restoreButton().isEnabled());
  EXPECT_FALSE(store->list().index(archived.id).has_value());
  store->recovery().setLibraryRecoveryBusy(false);

  // The same entry is still selected after the dropped attempt, so a second click on the same
  // button is enough once the library is free.
  QTest::mouseClick(&preview->restoreButton(), Qt::LeftButton);
  // Both conditions are needed: the note is back among the live ones, and the model has finished
  // with the request.
  ASSERT_TRUE(waitUntil([&] { return store->list().index(archived.id).has_value() && model.restoring().empty(); }));
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
  settleWidgets();
  // Restoring the only entry empties the archive and clears selection and preview, but must not
  // switch the window back to the live notes.
  EXPECT_TRUE(model.isArchive());
  EXPECT_TRUE(model.entries().empty());
  EXPECT_EQ(model.selection(), std::nullopt);
  EXPECT_FALSE(preview->showsEntry());
  EXPECT_EQ(list->overlayTitle(), "Archive is empty");
  EXPECT_TRUE(waitUntil([&] { return commitsNamed(path, "Restore “Archive me”") == 1; }));
}

}  // namespace
}  // namespace pallimer
