/*
 * Checks when a note without text is retired, which archives it if it has history and deletes it
 * otherwise. Most tests start from a fixture whose selected note was stored with text and then
 * saved empty; moving the selection away, quitting or a direct call queues the retirement, and
 * settling lets it run. While the job works, its notes leave the list and wait in pendingRemoval,
 * from where they either disappear or come back. The tests therefore look at the list, that set
 * and the fake library's calls together.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::listed;
using testing::settle;
using testing::textDocument;
using testing::textNote;

std::vector<std::string> calls(const Harness& harness) { return harness.fake.library->calls; }

// Matches the whole entry including the message, so retirements logged under another message are
// not counted.
int retireCalls(const Harness& harness) {
  return static_cast<int>(std::ranges::count(harness.fake.library->calls, "retire:Retire empty notes"));
}

// A store whose library holds `blank` (written, now empty) and `other`, with `other` selected.
struct WrittenBlank {
  // Declared before the store so that it is destroyed after it; the store works with the
  // environment the harness made.
  Harness harness;
  std::unique_ptr<NoteStore> store;
  // This copy keeps its text "was text" after the store's note was emptied. Tests use its id to
  // find the note, and one puts the copy back as the stored version.
  document::Note blank = textNote("was text", 1);
  document::Note other = textNote("other", 2);

  explicit WrittenBlank(bool withHistory) {
    // Has to be filled before the store opens, because the load reads it.
    harness.fake.library->stored = {blank, other};
    if (withHistory) harness.fake.library->withHistory.insert(blank.id);
    store = harness.openStore();
    // The blank note stays selected when the constructor ends, so a test makes the store leave it
    // by selecting `other`.
    store->list().setSelection(blank.id);
    store->updateDocument(blank.id, textDocument(""), std::nullopt);
    harness.advance(600);  // the blank text is saved
  }
};

TEST(NoteStoreRetirement, LeavingANeverSavedDraftDropsItWithoutTheDatabase) {
  Harness harness;
  auto store = harness.openStore();
  const auto kept = store->newNote(textNote("kept"), false);
  settle();
  const auto draft = store->newNote(textNote(""), true);
  // Kept for the comparison at the end: recovering the draft must not date it anew.
  const auto created = store->list().notes().front().createdAt;
  store->list().setSelection(kept);
  settle();
  EXPECT_FALSE(listed(*store, draft));
  // No time was advanced since the draft was made, so the library holds nothing that would need
  // retiring.
  EXPECT_EQ(retireCalls(harness), 0);
  // The editor still showing it brings it back with its first creation date.
  EXPECT_TRUE(store->recoverDiscardedDraft(draft, textDocument("typed later")));
  ASSERT_TRUE(listed(*store, draft));
  EXPECT_EQ(store->list().notes().front().createdAt, created);
}

TEST(NoteStoreRetirement, LeavingAWrittenBlankNoteArchivesOrDeletesIt) {
  struct Case {
    bool withHistory;
    bool archived;
  };
  // With history the note ends up in the archive, which then has one entry; without history it is
  // deleted and the archive stays empty.
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.withHistory);
    WrittenBlank fixture(c.withHistory);
    auto& store = *fixture.store;
    int syncCommits = 0;
    store.onSyncCommit = [&] { ++syncCommits; };
    const auto revision = store.archiveRevision();
    store.list().setSelection(fixture.other.id);
    settle();
    EXPECT_FALSE(listed(store, fixture.blank.id));
    // A finished retirement must release the ids it took, or they would count as being removed for
    // good.
    EXPECT_TRUE(store.list().pendingRemoval().empty());
    EXPECT_EQ(retireCalls(fixture.harness), 1);
    EXPECT_EQ(fixture.harness.fake.library->archived.size(), c.archived ? 1U : 0U);
    ASSERT_FALSE(store.commits().empty());
    EXPECT_EQ(store.commits().front().message, "Retire empty notes");
    EXPECT_EQ(store.archiveRevision(), revision + 1);
    // The retirement's own commit takes in the emptied text that the fixture had only saved.
    EXPECT_FALSE(store.persistence().hasUncommittedChanges());
    EXPECT_EQ(syncCommits, 1);
    EXPECT_FALSE(store.persistence().written().persisted().contains(fixture.blank.id));
  }
}

TEST(NoteStoreRetirement, NotesThatAreNeverRetired) {
  struct Case {
    std::string name;
    std::function<void(NoteStore&, const document::Note& blank, const document::Note& other)> act;
  };
  const std::vector<Case> cases = {
      {"a read-only note, whatever its text",
       [](NoteStore& store, const document::Note& blank, const document::Note& other) {
         // Same id, new content: the note is replaced in its place in the list, so only its
         // read-only document can be what protects it.
         document::Note opaque = blank;
         opaque.document = testing::opaqueDocument();
         NoteList notes = store.list().notes();
         *std::ranges::find(notes, blank.id, &document::Note::id) = opaque;
         store.list().setNotes(notes);
         settle();
         store.list().setSelection(other.id);
       }},
      {"the selected note when the selection is protected",
       [](NoteStore& store, const document::Note& blank, const document::Note&) {
         // The blank note is selected and named outright, and the last argument keeps it. With
         // true there, as in the tests with expected notes, a selected note is retired.
         store.retireEmptyNotes({blank.id}, std::nullopt, false);
       }},
      {"a note that got text again before its job ran",
       [](NoteStore& store, const document::Note& blank, const document::Note& other) {
         store.list().setSelection(other.id);  // the job decides on a later turn
         // The job is queued but has not run, so it must judge the text at its own turn and not
         // the text at the time of the selection change.
         store.updateDocument(blank.id, textDocument("back again"), std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With history, a wrong retirement would show in the archive as well as in the list.
    WrittenBlank fixture(true);
    c.act(*fixture.store, fixture.blank, fixture.other);
    fixture.harness.advance(600);
    EXPECT_TRUE(listed(*fixture.store, fixture.blank.id));
    EXPECT_TRUE(fixture.harness.fake.library->archived.empty());
  }
}

TEST(NoteStoreRetirement, TheQuitFlushRetiresAnEmptySelectedNoteBeforeTheLastCommit) {
  WrittenBlank fixture(false);
  std::optional<bool> answer;
  fixture.store->flushForTermination("Edits on quit", true, [&](bool ok) { answer = ok; });
  settle();
  EXPECT_EQ(answer, true);
  EXPECT_FALSE(listed(*fixture.store, fixture.blank.id));
  const auto log = calls(fixture.harness);
  const auto retired = std::ranges::find(log, "retire:Retire empty notes");
  ASSERT_NE(retired, log.end());
  // The search starts at the retirement, so a checkpoint made only before it would not satisfy
  // this.
  EXPECT_NE(std::find(retired, log.end(), "checkpoint"), log.end());
}

TEST(NoteStoreRetirement, TheLoadRetiresItsBlankNotesButTheSelectedOne) {
  Harness harness;
  // Two notes without text that differ in the selection alone, so nothing else can explain why one
  // goes and the other stays.
  const auto blank = textNote("", 1);
  const auto selected = textNote("", 3);
  const auto full = textNote("text", 4);
  harness.fake.library->stored = {blank, selected, full};
  const QString path = QDir::temp().filePath(QStringLiteral("pallimer-fake-library/notes.vaskmere"));
  NoteStore store(harness.environment(), QUrl::fromLocalFile(path), false);
  store.list().setSelection(selected.id);  // remembered through the load
  settle();
  EXPECT_EQ(store.list().selection(), selected.id);
  EXPECT_FALSE(listed(store, blank.id));
  EXPECT_TRUE(listed(store, selected.id));
  EXPECT_TRUE(listed(store, full.id));
}

TEST(NoteStoreRetirement, ExpectedNotesRetireOnlyNotesEqualToTheirEntry) {
  struct Case {
    std::string name;
    std::function<void(NoteStore::ExpectedNotes&, const document::Uuid&)> expect;
    bool retired;
  };
  // Each case starts from entries equal to the store's notes and spoils the blank note's entry or
  // leaves it as it is.
  const std::vector<Case> cases = {
      {"equal", [](NoteStore::ExpectedNotes&, const document::Uuid&) {}, true},
      {"another updatedAt",
       [](NoteStore::ExpectedNotes& expected, const document::Uuid& id) {
         // The text still matches; a different date alone is enough to keep the note.
         expected.at(id).updatedAt += std::chrono::seconds(1);
       },
       false},
      {"no entry", [](NoteStore::ExpectedNotes& expected, const document::Uuid& id) { expected.erase(id); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenBlank fixture(false);
    auto& store = *fixture.store;
    NoteStore::ExpectedNotes expected;
    // Copied from the store and not from the fixture, whose own copy of the blank note still has
    // its old text.
    for (const auto& note : store.list().notes()) expected.emplace(note.id, note);
    c.expect(expected, fixture.blank.id);
    store.retireEmptyNotes({fixture.blank.id}, expected, true);
    settle();
    EXPECT_EQ(listed(store, fixture.blank.id), !c.retired);
  }
}

TEST(NoteStoreRetirement, SkippedNotesComeBackAndChangeNothingElse) {
  WrittenBlank fixture(true);
  auto& store = *fixture.store;
  // The database holds text for it again, and expected notes write nothing first: it is skipped.
  *std::ranges::find(fixture.harness.fake.library->stored, fixture.blank.id, &document::Note::id) = fixture.blank;
  int syncCommits = 0;
  store.onSyncCommit = [&] { ++syncCommits; };
  const auto revision = store.archiveRevision();
  const auto commits = store.commits();
  NoteStore::ExpectedNotes expected;
  for (const auto& note : store.list().notes()) expected.emplace(note.id, note);
  store.retireEmptyNotes({fixture.blank.id}, expected, true);
  settle();
  // The library was asked once and declined, which tells a skip from a job that was never sent.
  // The checks after it show that a skip makes no commit, no archive revision and no sync signal.
  EXPECT_EQ(retireCalls(fixture.harness), 1);
  EXPECT_TRUE(listed(store, fixture.blank.id));
  EXPECT_TRUE(store.list().pendingRemoval().empty());
  EXPECT_EQ(store.archiveRevision(), revision);
  EXPECT_EQ(store.commits(), commits);
  EXPECT_EQ(syncCommits, 0);
}

TEST(NoteStoreRetirement, AFailureKeepsTheNotesAndFillsTheirSlots) {
  WrittenBlank fixture(true);
  auto& store = *fixture.store;
  // Armed before the selection changes, since that change queues the retirement.
  fixture.harness.fake.library->failNext = "disk full";
  fixture.harness.fake.library->failingCall = "retire";
  store.list().setSelection(fixture.other.id);
  settle();
  EXPECT_TRUE(listed(store, fixture.blank.id));
  EXPECT_TRUE(store.list().pendingRemoval().empty());
  // The error is filed under the id of the note that could not be retired, so it can be cleared
  // for that note alone.
  EXPECT_EQ(store.errorSlots().message(ErrorOwner::lifecycle(fixture.blank.id)),
            "Could not retire empty notes: disk full");
  EXPECT_EQ(fixture.harness.errorEvents(AnalyticsError::storeArchiveFailed), 1);
  // The next attempt clears the slot.
  store.list().setSelection(fixture.blank.id);
  // Selecting the blank note and leaving it again queues a second attempt; the armed failure is
  // spent, so this one succeeds.
  store.list().setSelection(fixture.other.id);
  settle();
  EXPECT_FALSE(listed(store, fixture.blank.id));
  EXPECT_FALSE(store.errorSlots().message(ErrorOwner::lifecycle(fixture.blank.id)));
}

TEST(NoteStoreRetirement, AJobDroppedAfterItTookItsNotesGivesThemBack) {
  WrittenBlank fixture(true);
  auto& store = *fixture.store;
  // Names the call that the gate stops, so the job gets as far as taking its notes and then hangs
  // in the library.
  fixture.harness.fake.library->holdCall = "retire";
  fixture.harness.fake.library->gate.close();
  store.list().setSelection(fixture.other.id);
  settle();
  ASSERT_TRUE(store.list().pendingRemoval().contains(fixture.blank.id));
  // Even the same URL counts as a new opening, so the held job belongs to the previous one when it
  // returns. It must still hand back its ids, or they would stay in pendingRemoval.
  store.openDatabase(*store.databaseURL());
  fixture.harness.fake.library->gate.open();
  settle();
  EXPECT_TRUE(store.list().pendingRemoval().empty());
}

}  // namespace
}  // namespace pallimer
