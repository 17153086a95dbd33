/*
 * Checks what saving a list of notes against its previous list writes. A note equal in both lists
 * costs no statement, a changed one is read and then upserted, and one left out of the new list
 * stays stored. The tests either record the SQL run on the connection through SQLite's trace hook
 * or read the rows back. Ending the SQL transaction only stores the rows; they remain uncommitted
 * changes of the library until commitIfChanged records them.
 */
#include <gtest/gtest.h>

#include "app/note_database/note_database.h"
#include "document/semantic_document_codec.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

// Every statement started on a connection, as its text.
class StatementLog {
 public:
  explicit StatementLog(sqlite3* handle) : handle_(handle) {
    // SQLite keeps the address of this object as the callback context, so the log must stay where
    // it was built and the connection must outlive it. A connection has one trace callback, so a
    // second log on the same handle would replace the first.
    sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &StatementLog::record, this);
  }
  // Tracing is switched off here because later statements would otherwise call into a destroyed
  // object.
  ~StatementLog() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  const std::vector<std::string>& statements() const { return statements_; }

 private:
  static int record(unsigned, void* context, void* statement, void*) {
    // sqlite3_sql returns the text with its ? placeholders, not the bound values, so an entry can
    // be compared with the constants below whichever note was saved.
    static_cast<StatementLog*>(context)->statements_.push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    return 0;
  }
  sqlite3* handle_;
  std::vector<std::string> statements_;
};

// The order counts, since the whole log is compared as a vector.
const std::vector<std::string> kSchemaChecks = {
    "SELECT name FROM sqlite_schema WHERE name = 'app_metadata'",
    "SELECT value, typeof(value) FROM app_metadata WHERE key = 'schema_version'",
    "SELECT name, type, \"notnull\", pk FROM pragma_table_info('notes')",
    "PRAGMA table_info='notes'",  // what the table-valued pragma runs inside
};
const std::string kSelectStored = "SELECT document FROM notes WHERE id = ?";
// On a conflict only document and updated_at are replaced, so an existing row keeps its created_at
// and archived_at.
const std::string kUpsert =
    "INSERT INTO notes (id, document, created_at, updated_at, archived_at) VALUES (?, ?, ?, ?, NULL) ON "
    "CONFLICT(id) DO UPDATE SET document = excluded.document, updated_at = excluded.updated_at";

// A document the editor cannot edit (a run with a mark), stored canonically.
std::string markedJSON(const document::Uuid& id) {
  // The keys are in alphabetical order with no spaces between tokens. The overwrite test relies on
  // this text being byte for byte what the codec writes when the loaded document is saved again.
  return R"({"containers":[{"id":")" + id.upperText() + R"(","kind":"text","runs":[{"id":")" + noteID(99).upperText() +
         R"(","marks":[{"kind":"strong"}],"text":"bold"}]}],"version":1})";
}

class NoteSavingTest : public ::testing::Test {
 protected:
  NoteSavingTest() : db_(folder_.path()) {}

  // syncUnlocked inside the transaction its callers open.
  void sync(const std::vector<document::Note>& notes, const std::vector<document::Note>& previous) {
    db_.db().execute("BEGIN IMMEDIATE");
    try {
      db_.syncUnlocked(notes, previous);
    } catch (...) {
      // Without the rollback the connection would stay inside the transaction, and the next BEGIN
      // IMMEDIATE would fail.
      db_.db().execute("ROLLBACK");
      throw;
    }
    db_.db().execute("COMMIT");
  }

  // Declared before db_, so the folder exists when the database opens and is removed only after
  // the database is destroyed.
  LibraryFolder folder_;
  NoteDatabase db_;
};

TEST_F(NoteSavingTest, UnchangedListRunsNoStatementAndDeletesNothing) {
  const std::vector<document::Note> notes = {textNote(1, "one"), textNote(2, "two")};
  sync(notes, {});
  // The log starts after the first save. The calls below go straight to syncUnlocked, since sync
  // would add its own BEGIN and COMMIT to the log.
  StatementLog log(db_.db().handle());
  db_.syncUnlocked(notes, notes);
  db_.syncUnlocked({notes[0]}, notes);  // the second note is missing, not deleted
  db_.syncUnlocked({}, notes);
  EXPECT_TRUE(log.statements().empty());
  EXPECT_EQ(db_.loadNotes().size(), 2u);
}

TEST_F(NoteSavingTest, OneChangedNoteAmongAThousandRunsOneReadAndOneUpsert) {
  std::vector<document::Note> saved;
  for (int n = 1; n <= 1000; ++n) saved.push_back(textNote(n, "note " + std::to_string(n)));
  db_.commitInitialContents(saved, {}, "Seed");
  std::vector<document::Note> edited = saved;
  // Index 500 holds note 501, as the numbering starts at 1. The id stays the same, so this is a
  // change to a stored note, not a new one.
  edited[500].document = document::SemanticDocument::legacy("edited", edited[500].id);
  edited[500].updatedAt = at("2024-06-01T00:00:00Z");
  StatementLog log(db_.db().handle());
  db_.syncUnlocked(edited, saved);
  // Four schema checks, one read and one upsert make six statements, however many unchanged notes
  // the lists hold.
  std::vector<std::string> expected = kSchemaChecks;
  expected.push_back(kSelectStored);
  expected.push_back(kUpsert);
  EXPECT_EQ(log.statements(), expected);
}

TEST_F(NoteSavingTest, UneditableStoredDocumentIsOverwrittenOnlyByTheSameBytes) {
  const document::Uuid marked = noteID(2);
  executeSQL(folder_.path(), "INSERT INTO notes VALUES ('" + marked.upperText() + "', '" + markedJSON(marked) +
                                 "', '2024-05-06T07:08:09Z', '2024-05-06T07:08:09Z', NULL)");
  const auto loaded = db_.loadNotes();
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_FALSE(loaded[0].document.isEditable());

  // The same document at a later time encodes to the stored bytes: written.
  document::Note touched = loaded[0];
  touched.updatedAt = at("2024-07-01T00:00:00Z");
  sync({touched}, loaded);
  EXPECT_EQ(db_.loadNotes(), std::vector<document::Note>{touched});

  // Another document in its place is refused, and nothing of the call is written.
  document::Note replaced = touched;
  replaced.document = document::SemanticDocument::legacy("plain now", marked);
  const document::Note fresh = textNote(1, "fresh");
  StatementLog log(db_.db().handle());
  try {
    sync({fresh, replaced}, {touched});
    ADD_FAILURE() << "no conflict";
  } catch (const NoteDatabase::Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "Refusing to overwrite opaque note document 00000000-0000-0000-0000-000000000002.");
  }
  // fresh stands before replaced in the list, yet no upsert was started. The refusal therefore
  // comes before the first write of the call and doesn't depend on the rollback to undo one.
  EXPECT_EQ(std::count(log.statements().begin(), log.statements().end(), kUpsert), 0);
  EXPECT_EQ(db_.loadNotes(), std::vector<document::Note>{touched});
}

TEST_F(NoteSavingTest, UpsertOfAnArchivedNoteKeepsItArchivedAndItsCreationTime) {
  const document::Note note = textNote(1, "archived", "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z");
  sync({note}, {});
  executeSQL(folder_.path(), "UPDATE notes SET archived_at = '2024-02-01T00:00:00Z'");
  document::Note edited = note;
  // The later creation time has to be ignored: the row is expected to keep 2024-01-01 while its
  // updated_at moves to March.
  edited.createdAt = at("2030-01-01T00:00:00Z");
  edited.updatedAt = at("2024-03-01T00:00:00Z");
  edited.document = document::SemanticDocument::legacy("edited while archived", note.id);
  sync({edited}, {note});
  EXPECT_TRUE(db_.loadNotes().empty());
  EXPECT_EQ(querySQL(folder_.path(), "SELECT created_at, updated_at, archived_at FROM notes"),
            (std::vector<Vaskmere::Row>{{"2024-01-01T00:00:00Z", "2024-03-01T00:00:00Z", "2024-02-01T00:00:00Z"}}));
}

TEST_F(NoteSavingTest, CommitIfChangedCommitsOnceThenFindsNothing) {
  sync({textNote(1, "one")}, {});
  const auto hash = db_.commitIfChanged("Save one");
  ASSERT_TRUE(hash);
  EXPECT_EQ(db_.log(1).front().hash, *hash);
  EXPECT_EQ(db_.commitIfChanged("Nothing"), std::nullopt);
  // Creating the library makes two commits and the save above adds the third. The limit -1 lists
  // them all, while 0 lists none.
  EXPECT_EQ(db_.log(-1).size(), 3u);
  EXPECT_TRUE(db_.log(0).empty());
  EXPECT_FALSE(db_.hasUncommittedChanges());
  EXPECT_EQ(sqlite3_get_autocommit(db_.db().handle()), 1);
}

TEST_F(NoteSavingTest, ChangesOfAFileNotAtVersionTwoAreRefused) {
  sync({textNote(1, "one")}, {});
  // The version changes after db_ has opened the file, so the refusals below come from the check
  // made by each operation, not from the one at opening.
  executeSQL(folder_.path(), "UPDATE app_metadata SET value = 3 WHERE key = 'schema_version'");
  const std::string unsupported = "Unsupported notes schema version 3; this app supports 2";
  for (const auto& operation : std::vector<std::function<void()>>{
           [&] { db_.loadNotes(); },
           [&] { db_.commitIfChanged("m"); },
           [&] { sync({textNote(2, "two")}, {}); },
           [&] { db_.hasCompletedLegacyImport(); },
       }) {
    try {
      operation();
      ADD_FAILURE() << "not refused";
    } catch (const NoteDatabase::Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), unsupported);
    }
  }
  // Autocommit is on only outside a transaction, so a refused operation must not leave one open.
  EXPECT_EQ(sqlite3_get_autocommit(db_.db().handle()), 1);
}

}  // namespace
}  // namespace pallimer
