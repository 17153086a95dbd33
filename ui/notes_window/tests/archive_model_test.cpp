// The archive model over a note store on the fake library, with QCoreApplication only. Tests that
// need the order of the rows, failures or a read held open replace the model's reader by a script.
#include <gtest/gtest.h>

#include "ui/notes_window/tests/scripted_archive.h"

namespace pallimer {
namespace {

using testing::archivedNote;
using testing::Harness;
using testing::ScriptedArchive;
using testing::settle;
using testing::textNote;

// Gives the notes' own texts in the order of the entries, so a comparison checks the order as
// well. An emptied note comes out as "" even where a search found it by its last text.
std::vector<std::string> textsOf(const std::vector<const document::ArchivedNote*>& entries) {
  std::vector<std::string> texts;
  for (const auto* entry : entries) texts.push_back(entry->note.document.plainText());
  return texts;
}

// The members are destroyed from the last to the first: the model goes before the script, the
// store it is attached to and the harness whose analytics it points at. Keep that order when
// adding members.
struct ArchiveFixture {
  explicit ArchiveFixture(std::vector<document::Note> live = {}, std::vector<document::Note> archived = {}) {
    // Both lists are filled before openStore, so the store opened over the library finds the notes
    // there.
    harness.fake.library->stored = std::move(live);
    harness.fake.library->archived = std::move(archived);
    store = harness.openStore();
    model.attach(*store);
  }
  // Optional. A test that doesn't call it reads the archive through the store and the fake
  // library, which the restore tests need. It must run before the load that is to read the
  // script's rows.
  void script() { scripted.install(model); }
  int events(AnalyticsEvent::Kind kind) const { return harness.events(kind); }

  Harness harness;
  std::unique_ptr<NoteStore> store;
  ScriptedArchive scripted;
  ArchiveModel model{&harness.analytics};
};

TEST(ArchiveModel, SortsByArchiveDateThenIdWithUndatedNotesLast) {
  ArchiveFixture fixture;
  fixture.script();
  // The rows arrive out of order on purpose. Dates run from newest to oldest, and a tie goes to
  // the higher id: both notes dated 50 follow the one dated 90, with id 7 before id 2. The undated
  // ones come after date 10 and follow the same id rule, 8 before 1.
  fixture.scripted.rows = {archivedNote("undated low", std::nullopt, 1), archivedNote("old", 10, 9),
                           archivedNote("same low", 50, 2),       archivedNote("undated high", std::nullopt, 8),
                           archivedNote("newest", 90, 3),         archivedNote("same high", 50, 7)};
  fixture.model.showArchive();
  settle();
  EXPECT_EQ(textsOf(fixture.model.visible()), (std::vector<std::string>{"newest", "same high", "same low", "old",
                                                                        "undated high", "undated low"}));
  EXPECT_FALSE(fixture.model.isLoading());
  EXPECT_EQ(fixture.events(AnalyticsEvent::Kind::archiveOpened), 1);
  fixture.model.showArchive();  // already shown: no second event, no second read
  EXPECT_EQ(fixture.events(AnalyticsEvent::Kind::archiveOpened), 1);
  EXPECT_EQ(fixture.scripted.reads, 1);
}

TEST(ArchiveModel, FiltersWithoutCaseOrAccentsOnTheQueryAsTypedAndEmptiedNotesByTheirLastText) {
  ArchiveFixture fixture;
  fixture.script();
  fixture.scripted.rows = {archivedNote("Café", 3, 1), archivedNote("cafe", 2, 2), archivedNote("tea time", 1, 3),
                           archivedNote("", 0, 4)};
  // Only id 4 has an empty text, and this is the last text that stands in for it in the search.
  fixture.scripted.fallbacks = {{testing::archivedID(4), document::SemanticDocument::legacy("old cafe menu", testing::archivedID(4))}};
  fixture.model.showArchive();
  settle();
  // The cases below need the fallback in place, so the test stops here if it wasn't looked up.
  ASSERT_EQ(fixture.scripted.fallbackReads, 1);
  struct Case {
    QString query;
    std::vector<std::string> shown;  // the notes' own texts
  };
  // A query is matched as one piece of text, spaces included. "a t" is found across the two words
  // of "tea time", and "cafe " only in "old cafe menu", where a space follows the word. The ""
  // among the shown texts is the emptied note, matched by its fallback but listed by its own text.
  // An empty query shows all four.
  const Case cases[] = {
      {"", {"Café", "cafe", "tea time", ""}},
      {"cafe", {"Café", "cafe", ""}},
      {"CAFÉ", {"Café", "cafe", ""}},
      {" cafe", {""}},  // the leading space takes part: only "old cafe menu" has one before cafe
      {"cafe ", {""}},
      {"a t", {"tea time"}},
      {"menu", {""}},
      {"xyz", {}},
  };
  for (const Case& c : cases) {
    fixture.model.setQuery(c.query);
    EXPECT_EQ(textsOf(fixture.model.visible()), c.shown) << c.query.toStdString();
  }
}

TEST(ArchiveModel, AnEmptiedNoteWithoutFallbackIsSearchedInItsOwnEmptyText) {
  ArchiveFixture fixture;
  fixture.script();
  // The script holds no fallback for id 1, so the lookup finds nothing and the query is held
  // against "", which doesn't contain "k".
  fixture.scripted.rows = {archivedNote("", 1, 1), archivedNote("kept", 0, 2)};
  fixture.model.showArchive();
  settle();
  fixture.model.setQuery("k");
  EXPECT_EQ(textsOf(fixture.model.visible()), std::vector<std::string>{"kept"});
}

TEST(ArchiveModel, ALoadRepairsTheSelectionAgainstTheEntriesAndAfterAFallbackLookupAgainstTheVisibleOnes) {
  struct Case {
    std::string name;
    // Adds a third row with an empty text. That row alone makes the load look up fallbacks, which
    // is what moves the check of the selection from all entries to the visible ones.
    bool withEmptiedNote;
    std::optional<std::uint8_t> selected;
    std::optional<document::Uuid> kept;
  };
  // With the query "apple", note 2 ("pear") is an entry but not visible. Without a lookup being an
  // entry is enough and it stays selected; after a lookup it is cleared. Note 9 is in no row, so
  // it goes even without a lookup.
  const Case cases[] = {
      {"a selection no longer archived is cleared", false, 9, std::nullopt},
      {"a selection hidden by the query stays without a lookup", false, 2, testing::archivedID(2)},
      {"a selection hidden by the query is cleared after a lookup", true, 2, std::nullopt},
      {"a visible selection stays after a lookup", true, 1, testing::archivedID(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveFixture fixture;
    fixture.script();
    fixture.scripted.rows = {archivedNote("apple", 2, 1), archivedNote("pear", 1, 2)};
    if (c.withEmptiedNote) fixture.scripted.rows.push_back(archivedNote("", 0, 3));
    // The query and the selection are set before the archive is shown, so that whatever happens to
    // the selection is the work of the load.
    fixture.model.setQuery("apple");
    if (c.selected) fixture.model.setSelection(testing::archivedID(*c.selected));
    fixture.model.showArchive();
    settle();
    EXPECT_EQ(fixture.scripted.fallbackReads, c.withEmptiedNote ? 1 : 0);
    EXPECT_EQ(fixture.model.selection(), c.kept);
  }
}

TEST(ArchiveModel, LeavingTheArchiveDuringALoadDropsItsResultOrErrorAndEndsLoadingAtOnce) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing read" : "successful read");
    ArchiveFixture fixture;
    fixture.script();
    fixture.scripted.rows = {archivedNote("late", 1, 1)};
    fixture.scripted.fails = fails;
    // The closed gate holds the read open, so the model can be left while its answer is still to
    // come.
    fixture.scripted.gate.close();
    fixture.model.showArchive();
    EXPECT_TRUE(fixture.model.isLoading());
    fixture.model.showNotes(false);
    // No settle before this check: loading ends with the call itself and doesn't wait for the held
    // read.
    EXPECT_FALSE(fixture.model.isLoading());
    // The answer arrives only now, in notes mode. Neither its row nor its error may reach the
    // model.
    fixture.scripted.gate.open();
    settle();
    EXPECT_TRUE(fixture.model.entries().empty());
    EXPECT_FALSE(fixture.model.readError().has_value());
    EXPECT_FALSE(fixture.model.isLoading());
  }
}

TEST(ArchiveModel, AFailedReadKeepsTheEntriesAndANewerLoadSupersedesAnOlderOne) {
  ArchiveFixture fixture;
  fixture.script();
  fixture.scripted.rows = {archivedNote("first", 1, 1)};
  fixture.model.showArchive();
  settle();
  fixture.model.setSelection(testing::archivedID(1));
  fixture.scripted.fails = true;
  fixture.model.reload();
  settle();
  // The failure is reported beside the old state: the entry from the first read and the selection
  // on it are both kept.
  EXPECT_EQ(fixture.model.readError(), std::string(ArchiveModel::kReadErrorMessage));
  EXPECT_EQ(fixture.model.entries().size(), 1u);
  EXPECT_EQ(fixture.model.selection(), testing::archivedID(1));
  EXPECT_FALSE(fixture.model.isLoading());

  // The older of two loads fails late: its failure is not shown, the newer one's rows are.
  fixture.scripted.gate.close();
  fixture.model.reload();
  EXPECT_FALSE(fixture.model.readError().has_value());  // every reload clears it
  fixture.scripted.fails = false;
  fixture.scripted.rows = {archivedNote("second", 2, 2)};
  fixture.model.reload();
  // One opening releases both reads. Whatever the order in which they finish, the result of the
  // second reload must be the one that stands.
  fixture.scripted.gate.open();
  settle();
  EXPECT_FALSE(fixture.model.readError().has_value());
  EXPECT_EQ(textsOf(fixture.model.visible()), std::vector<std::string>{"second"});
}

TEST(ArchiveModel, SearchUsedIsRecordedOncePerFirstCharacter) {
  ArchiveFixture fixture;
  // The event marks the step from an empty query to a non-empty one. "c" counts and "ca" doesn't;
  // emptying the query arms it again, and a single space is enough to count, which makes two.
  const auto searched = [&] { return fixture.events(AnalyticsEvent::Kind::searchUsed); };
  fixture.model.setQuery("c");
  fixture.model.setQuery("ca");
  EXPECT_EQ(searched(), 1);
  fixture.model.setQuery("");
  fixture.model.setQuery(" ");
  EXPECT_EQ(searched(), 2);
  ASSERT_EQ(fixture.harness.sink->events.back(), AnalyticsEvent::searchUsed(AnalyticsSearchScope::archive));
}

TEST(ArchiveModel, ReloadAndArchiveDoNothingInTheOtherMode) {
  const auto live = textNote("live", 5);
  ArchiveFixture fixture({live});
  fixture.script();
  fixture.model.reload();
  settle();
  EXPECT_EQ(fixture.scripted.reads, 0);
  EXPECT_FALSE(fixture.model.isLoading());

  // Archiving needs a selected note and notes mode. Showing the archive takes away both, since it
  // also clears the list's selection.
  fixture.store->list().setSelection(live.id);
  EXPECT_TRUE(fixture.model.canArchive());
  fixture.model.showArchive();
  settle();
  EXPECT_EQ(fixture.store->list().selection(), std::nullopt);
  EXPECT_FALSE(fixture.model.canArchive());
  // Given a valid id, the call still does nothing, because the archive is shown. The note stays
  // listed and no event is recorded.
  fixture.model.archive(live.id, AnalyticsArchiveVia::menuBar);
  settle();
  EXPECT_TRUE(fixture.store->list().index(live.id).has_value());
  EXPECT_EQ(fixture.events(AnalyticsEvent::Kind::noteArchived), 0);

  // True asks for the note that was selected before the archive was shown. The same archive call
  // as above now takes effect and is recorded once.
  fixture.model.showNotes(true);
  EXPECT_EQ(fixture.store->list().selection(), live.id);
  fixture.model.archive(live.id, AnalyticsArchiveVia::menuBar);
  settle();
  EXPECT_FALSE(fixture.store->list().index(live.id).has_value());
  EXPECT_EQ(fixture.events(AnalyticsEvent::Kind::noteArchived), 1);
}

TEST(ArchiveModel, LeavingThroughTheToggleSelectsThePriorNoteOnlyWhileItIsListed) {
  const auto kept = textNote("kept", 5);
  const auto other = textNote("other", 6);
  ArchiveFixture fixture({kept, other});
  fixture.store->list().setSelection(kept.id);
  fixture.model.showArchive();
  // With false the prior note isn't selected again, though it is still listed.
  fixture.model.showNotes(false);
  EXPECT_EQ(fixture.store->list().selection(), std::nullopt);

  fixture.store->list().setSelection(kept.id);
  fixture.model.showArchive();
  // The prior note disappears while the archive is shown. The other note is still listed, so an
  // empty selection at the end proves that no neighbour is chosen in its place.
  fixture.store->deleteNotes({kept.id}, std::nullopt);
  settle();
  fixture.model.showNotes(true);
  EXPECT_EQ(fixture.store->list().selection(), std::nullopt);
}

TEST(ArchiveModel, RestoringRemovesTheEntryAndStaysInTheArchiveOnceAndOnlyOnce) {
  const auto gone = textNote("gone", 3);
  ArchiveFixture fixture({}, {gone});
  fixture.model.showArchive();
  settle();
  ASSERT_EQ(fixture.model.entries().size(), 1u);
  fixture.model.setSelection(gone.id);
  // The fake library holds its restore call at the gate, which keeps the note in restoring long
  // enough to ask a second time.
  fixture.harness.fake.library->holdCall = "restore";
  fixture.harness.fake.library->gate.close();
  fixture.model.restoreSelected();
  // The note is already being restored, so this call must not reach the library. The count of
  // "restore:" calls below checks that.
  fixture.model.restoreSelected();
  settle();
  EXPECT_EQ(fixture.model.restoring(), NoteIDSet{gone.id});
  fixture.harness.fake.library->gate.open();
  settle();
  EXPECT_EQ(std::ranges::count_if(fixture.harness.fake.library->calls,
                                  [](const std::string& call) { return call.starts_with("restore:"); }),
            1);
  // A finished restore takes the note out of restoring, the entries and the selection and puts it
  // in the store's list, but doesn't leave the archive.
  EXPECT_TRUE(fixture.model.restoring().empty());
  EXPECT_TRUE(fixture.model.isArchive());
  EXPECT_TRUE(fixture.model.entries().empty());
  EXPECT_EQ(fixture.model.selection(), std::nullopt);
  EXPECT_TRUE(fixture.store->list().index(gone.id).has_value());
}

TEST(ArchiveModel, ADatabaseSwitchDuringARestoreEmptiesRestoringAndTheLateAnswerChangesNothing) {
  const auto gone = textNote("gone", 3);
  ArchiveFixture fixture({}, {gone});
  fixture.model.showArchive();
  settle();
  fixture.model.setSelection(gone.id);
  fixture.harness.fake.library->holdCall = "restore";
  fixture.harness.fake.library->gate.close();
  fixture.model.restoreSelected();
  settle();
  ASSERT_FALSE(fixture.model.restoring().empty());

  // Another library: the same fake answers, its restore still held.
  fixture.script();
  fixture.scripted.rows = {archivedNote("gone too", 1, 1)};
  // The script is installed before the switch, so the reload that follows reads "gone too" and not
  // the fake's own archived note. The checks up to settle show that the old library's state goes
  // at once, while the archive stays shown.
  fixture.store->openDatabase(QUrl::fromLocalFile("/tmp/other.vaskmere"));
  EXPECT_TRUE(fixture.model.restoring().empty());
  EXPECT_TRUE(fixture.model.entries().empty());
  EXPECT_EQ(fixture.model.selection(), std::nullopt);
  EXPECT_TRUE(fixture.model.isArchive());
  settle();
  // A new selection is made before the old restore answers, so an answer that still cleared the
  // selection or removed entries would be noticed.
  fixture.model.setSelection(testing::archivedID(1));
  fixture.harness.fake.library->gate.open();
  settle();
  EXPECT_TRUE(fixture.model.restoring().empty());
  EXPECT_EQ(textsOf(fixture.model.visible()), std::vector<std::string>{"gone too"});
  EXPECT_EQ(fixture.model.selection(), testing::archivedID(1));
}

TEST(ArchiveModel, ARefusedRestoreOnlyEndsRestoring) {
  const auto gone = textNote("gone", 3);
  ArchiveFixture fixture({}, {gone});
  fixture.model.showArchive();
  settle();
  fixture.model.setSelection(gone.id);
  // The first field names the call that is to fail, the second gives the error. The entry and the
  // selection survive, so the user can ask again.
  fixture.harness.fake.library->failingCall = "restore";
  fixture.harness.fake.library->failNext = "disk full";
  fixture.model.restoreSelected();
  settle();
  EXPECT_TRUE(fixture.model.restoring().empty());
  EXPECT_EQ(fixture.model.entries().size(), 1u);
  EXPECT_EQ(fixture.model.selection(), gone.id);
}

TEST(ArchiveModel, AModelNeverAttachedDoesNothingAndALoadWithoutReaderPublishesAnEmptyList) {
  Harness harness;
  ArchiveModel detached(&harness.analytics);
  // Without a store the mode doesn't change, and no opening is recorded either.
  detached.showArchive();
  EXPECT_FALSE(detached.isArchive());
  EXPECT_FALSE(detached.canArchive());
  EXPECT_EQ(harness.events(AnalyticsEvent::Kind::archiveOpened), 0);

  ArchiveFixture fixture;
  // An empty reader counts as an archive without notes: the load finishes with an empty list and
  // no error.
  fixture.model.read = nullptr;
  fixture.model.showArchive();
  settle();
  EXPECT_TRUE(fixture.model.entries().empty());
  EXPECT_FALSE(fixture.model.isLoading());
  EXPECT_FALSE(fixture.model.readError().has_value());
}

TEST(ArchiveModel, NewNoteLeavesTheArchiveAndSelectsAnEmptyNote) {
  ArchiveFixture fixture({textNote("live", 5)});
  fixture.model.showArchive();
  fixture.model.newNote();
  // There is no settle after newNote, so the change of mode and the selection of the new note must
  // both be done when it returns.
  EXPECT_FALSE(fixture.model.isArchive());
  ASSERT_TRUE(fixture.store->list().selection().has_value());
  const auto note = fixture.store->list().selectedNote();
  ASSERT_TRUE(note.has_value());
  EXPECT_TRUE(note->isContentEmpty());
}

}  // namespace
}  // namespace pallimer
