#include <gtest/gtest.h>

#include "app/note_database/note_database_worker.h"
#include "document/semantic_document_codec.h"
#include "library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using namespace pallimer::testing;

class NoteDatabaseWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::coreApplication(); }

  std::unique_ptr<NoteDatabaseWorker> open() { return awaitBlocking(NoteDatabaseWorker::open(folder_.path())); }

  std::vector<std::string> messages(const std::vector<NoteCommit>& commits) {
    std::vector<std::string> texts;
    for (const auto& commit : commits) texts.push_back(commit.message);
    return texts;
  }

  LibraryFolder folder_;
};

TEST_F(NoteDatabaseWorkerTest, EndToEndOpenSeedEditCommitAndReopen) {
  auto worker = open();
  auto state = awaitBlocking(worker->loadState());
  EXPECT_TRUE(state.notes.empty());
  EXPECT_FALSE(state.hasStoredNotes);
  EXPECT_FALSE(state.hasUncommittedChanges);
  EXPECT_EQ(messages(state.commits),
            (std::vector<std::string>{"Migrate notes schema to version 2", "Initialize data repository"}));
  EXPECT_TRUE(state.engineLabel.starts_with("VaskMere v")) << state.engineLabel;
  EXPECT_TRUE(state.engineLabel.ends_with(" \u00B7 prolly")) << state.engineLabel;

  document::Note welcome = textNote(1, "Welcome to Pallimer", "2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z");
  welcome.createdAt += std::chrono::milliseconds(250);  // stored with whole seconds
  state = awaitBlocking(worker->commitInitialContents({welcome}, "Seed welcome note"));
  EXPECT_TRUE(state.notes.empty());
  EXPECT_TRUE(state.hasStoredNotes);
  EXPECT_FALSE(state.hasUncommittedChanges);
  EXPECT_EQ(state.commits.front().message, "Seed welcome note");
  EXPECT_TRUE(awaitBlocking(worker->hasCompletedLegacyImport()));

  document::Note edited = welcome;
  edited.document = document::SemanticDocument::legacy("Welcome, edited", edited.id);
  edited.updatedAt = at("2024-05-07T10:00:00Z");
  state = awaitBlocking(worker->commit({edited}, "Edit welcome note", false));
  EXPECT_EQ(messages(state.commits),
            (std::vector<std::string>{"Edit welcome note", "Seed welcome note", "Migrate notes schema to version 2",
                                      "Initialize data repository"}));
  EXPECT_FALSE(state.hasUncommittedChanges);
  worker.reset();

  worker = open();
  state = awaitBlocking(worker->loadState());
  document::Note expected = edited;
  expected.createdAt = at("2024-05-06T07:08:09Z");
  EXPECT_EQ(copiesOf(state.notes), std::vector<document::Note>{expected});
  EXPECT_EQ(state.commits.size(), 4u);
  EXPECT_FALSE(state.hasUncommittedChanges);
  worker.reset();

  const std::string path = folder_.path();
  const auto canonical = document::SemanticDocumentCodec::encodeNew(expected.document);
  const std::vector<Vaskmere::Row> rows = {
      {expected.id.upperText(), *canonical, "2024-05-06T07:08:09Z", "2024-05-07T10:00:00Z", std::nullopt}};
  EXPECT_EQ(querySQL(path, "SELECT id, document, created_at, updated_at, archived_at FROM notes"), rows);
  const std::vector<Vaskmere::Row> authors(3, {"Pallimer", "pallimer@localhost"});
  EXPECT_EQ(querySQL(path, "SELECT committer, email FROM vask_log LIMIT 3"), authors);
  // The reopen wrote nothing: no new commit, no uncommitted change.
  EXPECT_EQ(querySQL(path, "SELECT count(*) FROM vask_log"), std::vector<Vaskmere::Row>{{"4"}});
  EXPECT_EQ(querySQL(path, "SELECT count(*) FROM vask_status"), std::vector<Vaskmere::Row>{{"0"}});
}

TEST_F(NoteDatabaseWorkerTest, SavesOnlyWhatChangedAndNeverRetiredNotes) {
  auto worker = open();
  awaitBlocking(worker->loadState());
  const document::Note first = textNote(1, "one");
  const document::Note second = textNote(2, "two");
  EXPECT_TRUE(awaitBlocking(worker->save({first, second}, true)));
  const auto hash = awaitBlocking(worker->checkpoint("Save two"));
  ASSERT_TRUE(hash);
  const NoteCommit head = awaitBlocking(worker->commits()).front();
  EXPECT_EQ(head.hash, *hash);
  EXPECT_EQ(head.message, "Save two");
  EXPECT_EQ(head.committer, "Pallimer");
  EXPECT_TRUE(head.date.has_value());
  // The same list again writes nothing, so there is nothing to commit.
  EXPECT_FALSE(awaitBlocking(worker->save({first, second}, false)));
  // A note missing from the list is not deleted.
  EXPECT_FALSE(awaitBlocking(worker->save({first}, false)));
  EXPECT_EQ(awaitBlocking(worker->activeNote(second.id)), second);
  EXPECT_EQ(awaitBlocking(worker->activeNote(noteID(3))), std::nullopt);
}

// A shared list is kept as it is, never copied: the worker holds the caller's notes (an equal one in
// place of what it read) and the list it last saved, so a later save finds the unchanged ones by
// their address.
TEST_F(NoteDatabaseWorkerTest, KeepsTheNotesOfASharedListInsteadOfCopies) {
  auto worker = open();
  awaitBlocking(worker->commitInitialContents({textNote(1, "one"), textNote(2, "two")}, "Seed"));
  SharedNotes list = sharedNotes({textNote(1, "one"), textNote(2, "two")});
  EXPECT_FALSE(awaitBlocking(worker->save(list, false)));
  for (const SharedNote& note : list) EXPECT_EQ(note.use_count(), 3);

  const SharedNote before = list[1];
  list[1] = std::make_shared<const document::Note>(textNote(2, "two, edited"));
  EXPECT_TRUE(awaitBlocking(worker->save(list, false)));
  EXPECT_EQ(before.use_count(), 1);
  EXPECT_EQ(list[1].use_count(), 3);
  EXPECT_EQ(awaitBlocking(worker->activeNote(noteID(2))), *list[1]);
}

// Saves of one shared list as the store changes it: notes put in front, edited, moved and left out
// between saves. Each save stores exactly what its list holds, wherever a note moved.
TEST_F(NoteDatabaseWorkerTest, EachSaveStoresTheListsNotesWhereverTheyMoved) {
  auto worker = open();
  awaitBlocking(worker->loadState());
  SharedNotes list = sharedNotes({textNote(1, "one"), textNote(2, "two"), textNote(3, "three")});
  const auto edit = [&](std::size_t at, int n, std::string_view text) {
    list[at] = std::make_shared<const document::Note>(textNote(n, text));
  };
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"first save", [] {}},
      {"unchanged", [] {}},
      {"a new note in front and the second edited",
       [&] {
         list.insert(list.begin(), std::make_shared<const document::Note>(textNote(4, "four")));
         edit(2, 2, "two, edited");
       }},
      {"the same list again", [] {}},
      {"the front note left out, the last two swapped and one of them edited",
       [&] {
         list.erase(list.begin());
         std::swap(list[1], list[2]);
         edit(1, 3, "three, edited");
       }},
      {"an edit at the same place as the last one", [&] { edit(1, 3, "three, edited again"); }},
      {"a note replaced by an equal one, another edited", [&] {
         edit(0, 1, "one");
         edit(2, 2, "two, edited again");
       }},
  };
  for (const auto& [name, change] : steps) {
    change();
    awaitBlocking(worker->save(list, false));
    for (const SharedNote& note : list) EXPECT_EQ(awaitBlocking(worker->activeNote(note->id)), *note) << name;
  }
  EXPECT_EQ(awaitBlocking(worker->activeNote(noteID(4))), textNote(4, "four"));
}

TEST_F(NoteDatabaseWorkerTest, CheckpointGivesTheHeadWhenNothingIsPending) {
  auto worker = open();
  const auto head = awaitBlocking(worker->commits()).front().hash;
  EXPECT_EQ(awaitBlocking(worker->checkpoint("Nothing")), head);
  EXPECT_EQ(awaitBlocking(worker->commits()).size(), 2u);
}

TEST_F(NoteDatabaseWorkerTest, FailedWriteLeavesSavedNotesAsTheyWere) {
  auto worker = open();
  awaitBlocking(worker->loadState());
  const document::Note note = textNote(1, "kept");
  executeSQL(folder_.path(),
             "CREATE TRIGGER refuse BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  EXPECT_THROW(awaitBlocking(worker->save({note}, false)), NoteDatabase::Failure);
  executeSQL(folder_.path(), "DROP TRIGGER refuse");
  // The failed note was not remembered as stored, so the same list writes it now.
  EXPECT_TRUE(awaitBlocking(worker->save({note}, false)));
  EXPECT_EQ(awaitBlocking(worker->activeNote(note.id)), note);
}

// A list handed over whole is read, not kept: the worker holds each note once more for what it
// stored and once for the list of its last save, and no reference to the caller's list.
TEST_F(NoteDatabaseWorkerTest, KeepsNoReferenceToAListHandedOverWhole) {
  auto worker = open();
  awaitBlocking(worker->loadState());
  SharedNotes notes = sharedNotes({textNote(1, "one"), textNote(2, "two"), textNote(3, "three")});
  for (const std::size_t edited : {std::size_t{0}, std::size_t{2}}) {
    notes[edited] = std::make_shared<const document::Note>(textNote(int(edited) + 1, "edited"));
    const SharedNoteList list = std::make_shared<const SharedNotes>(notes);
    EXPECT_TRUE(awaitBlocking(worker->save(list, false)));
    EXPECT_EQ(list.use_count(), 1);
    for (const SharedNote& note : *list) EXPECT_EQ(note.use_count(), 4) << note->document.plainText();
    EXPECT_EQ(awaitBlocking(worker->activeNote(notes[edited]->id)), *notes[edited]);
  }
}

// A failed write forgets the list it was given, so the same list saved again writes the edit that
// the failed save could not.
TEST_F(NoteDatabaseWorkerTest, SharedListOfAFailedWriteIsWrittenByTheNextSave) {
  auto worker = open();
  awaitBlocking(worker->loadState());
  SharedNotes notes = sharedNotes({textNote(1, "one"), textNote(2, "two")});
  awaitBlocking(worker->save(std::make_shared<const SharedNotes>(notes), false));
  notes[1] = std::make_shared<const document::Note>(textNote(2, "two, edited"));
  const SharedNoteList list = std::make_shared<const SharedNotes>(notes);
  executeSQL(folder_.path(),
             "CREATE TRIGGER refuse BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  EXPECT_THROW(awaitBlocking(worker->save(list, false)), NoteDatabase::Failure);
  executeSQL(folder_.path(), "DROP TRIGGER refuse");
  awaitBlocking(worker->save(list, false));
  EXPECT_EQ(awaitBlocking(worker->activeNote(noteID(2))), *notes[1]);
}

TEST_F(NoteDatabaseWorkerTest, LoadStateOfOnlyArchivedNotesHasStoredNotes) {
  auto worker = open();
  awaitBlocking(worker->commitInitialContents({textNote(1, "old")}, "Seed"));
  executeSQL(folder_.path(), "UPDATE notes SET archived_at = '2024-06-01T00:00:00Z'");
  const auto state = awaitBlocking(worker->loadState());
  EXPECT_TRUE(state.notes.empty());
  EXPECT_TRUE(state.hasStoredNotes);
  EXPECT_TRUE(state.hasUncommittedChanges);
}

// The open keeps the notes the validation's row check decoded, before the library opens; the first
// load takes them. They are what a load after the open reads, and a library changed since they were
// read is read again.
TEST_F(NoteDatabaseWorkerTest, TheNotesReadBesideTheValidationAreTheLibrarysOwn) {
  {
    auto worker = open();
    std::vector<document::Note> notes;
    for (int n = 1; n <= 30; ++n) {
      // Updated at three times only, so that the order among equal times counts too.
      notes.push_back(textNote(n, "note " + std::to_string(n), "2024-05-06T07:08:09Z",
                               "2024-05-0" + std::to_string(6 + n % 3) + "T07:08:09Z"));
    }
    awaitBlocking(worker->commitInitialContents(notes, "Seed"));
    awaitBlocking(worker->archive({noteID(4), noteID(9)}, "Archive", {}));
  }
  auto worker = open();
  const auto first = awaitBlocking(worker->loadState());
  const auto again = awaitBlocking(worker->loadState());
  EXPECT_EQ(first.notes.size(), 28u);
  EXPECT_EQ(copiesOf(first.notes), copiesOf(again.notes));
  EXPECT_EQ(first.hasStoredNotes, again.hasStoredNotes);
  worker.reset();

  worker = open();
  executeSQL(folder_.path(), "UPDATE notes SET updated_at = '2024-07-01T00:00:00Z' WHERE id = '" +
                                 noteID(5).upperText() + "'");
  const auto changed = awaitBlocking(worker->loadState());
  ASSERT_FALSE(changed.notes.empty());
  EXPECT_EQ(changed.notes.front()->id, noteID(5));
  EXPECT_EQ(changed.notes.front()->updatedAt, at("2024-07-01T00:00:00Z"));
}

// A load hands over the notes the worker keeps as stored, not copies of them: one decoded document
// per note for the whole application, and the first save of the loaded list finds every note by
// its address.
TEST_F(NoteDatabaseWorkerTest, LoadedNotesAreTheOnesTheWorkerKeeps) {
  {
    auto worker = open();
    awaitBlocking(worker->commitInitialContents({textNote(1, "one"), textNote(2, "two"), textNote(3, "three")}, "Seed"));
    awaitBlocking(worker->archive({noteID(2)}, "Archive", {}));
  }
  auto worker = open();
  const SharedNotes loaded = awaitBlocking(worker->loadState()).notes;
  ASSERT_EQ(loaded.size(), 2u);
  for (const SharedNote& note : loaded) EXPECT_EQ(note.use_count(), 2) << note->document.plainText();
  EXPECT_FALSE(awaitBlocking(worker->save(loaded, false)));
}

// The load orders the notes as ORDER BY updated_at DESC would: by the stored texts (not the times
// they stand for), a blob after every text, and equal texts in the table's order, which the store's
// own stable sort by creation date keeps among equal creation dates. Both the notes the validation
// decoded and a later load's read.
TEST_F(NoteDatabaseWorkerTest, LoadsNotesInTheOrderOfTheirStoredUpdateTextsTiesIncluded) {
  open().reset();  // a new library
  const auto document =
      *document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy("x", noteID(1)));
  const char* updated[] = {
      "'2024-05-07T07:08:09Z'",        "'2024-05-06 07:08:09'",
      "'2024-05-07T09:08:09+02:00'",   "CAST('2024-05-01T00:00:00Z' AS BLOB)",
      "'2024-05-07T07:08:09Z'",        "'2024-05-06 07:08:09'",
  };
  std::string insert;
  for (int i = 0; i < 36; ++i) {
    // Inserted out of the key's order, with ids in both cases.
    const int n = (i * 7) % 36 + 1;
    const std::string id = i % 2 ? noteID(n).upperText() : noteID(n).lowerText();
    const std::string archived = i % 5 == 0 ? "'2024-06-01T00:00:00Z'" : "NULL";
    insert += "INSERT INTO notes VALUES ('" + id + "', '" + document + "', '2024-05-06T07:08:09Z', " +
              updated[i % std::size(updated)] + ", " + archived + ");";
  }
  executeSQL(folder_.path(), insert);
  std::vector<document::Uuid> expected;
  for (const auto& row :
       querySQL(folder_.path(), "SELECT id FROM notes WHERE archived_at IS NULL ORDER BY updated_at DESC")) {
    expected.push_back(*document::Uuid::parse(*row[0]));
  }
  const auto ids = [](const NoteDatabaseWorker::State& state) {
    std::vector<document::Uuid> loaded;
    for (const auto& note : state.notes) loaded.push_back(note->id);
    return loaded;
  };
  auto worker = open();
  EXPECT_EQ(ids(awaitBlocking(worker->loadState())), expected);
  EXPECT_EQ(ids(awaitBlocking(worker->loadState())), expected);
}

}  // namespace
}  // namespace pallimer
