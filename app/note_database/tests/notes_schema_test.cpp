/*
 * Checks what opening a library does with its schema: a new file gets the version 2 tables, a
 * version 1 file is upgraded, and a file that fits neither is refused and left as it was. Most
 * tests build a file with plain SQL, commit it, open it through NoteDatabase, and then compare the
 * error, the rows or the commit messages. The version is the schema_version row of app_metadata,
 * and the columns of notes have to agree with it. One test changes the schema under a library that
 * is already open.
 */
#include <gtest/gtest.h>

#include "app/note_database/note_database.h"
#include "document/semantic_document_codec.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

constexpr const char* kInvalidVersion = "The notes database has a missing or invalid schema version.";
constexpr const char* kBadLayout =
    "vaskmere: schema version 2 has an unsupported notes layout; recreate this disposable development store";
// The table definitions end in a semicolon because the tests join them with further statements
// into one script.
constexpr const char* kMetadata = "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);";
constexpr const char* kVersionTwoNotes =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT "
    "NULL, archived_at TEXT);";

// The database is destroyed before the function returns, so a caller that compares the file
// afterwards sees it with this connection gone.
std::string openError(const std::string& path) {
  try {
    NoteDatabase db(path);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "opened";
}

// The messages come newest first, so front() is the latest commit. A cell is optional, and a NULL
// message would read as empty text.
std::vector<std::string> logMessages(const std::string& path) {
  std::vector<std::string> messages;
  for (const auto& row : querySQL(path, "SELECT message FROM vask_log")) messages.push_back(row[0].value_or(""));
  return messages;
}

class NotesSchemaTest : public ::testing::Test {
 protected:
  // A library file made with SQL alone and committed, as an earlier build or a damaged copy left it.
  std::string library(const std::string& sql) {
    // The counter gives every call its own file, so the cases of one loop don't see each other's
    // tables.
    const std::string path = folder_.path("library-" + std::to_string(++count_) + ".vaskmere");
    // The script has to end in a semicolon, as the commit is appended to it. Committing leaves the
    // file with no pending changes, and that matters: an upgrade of a file that has some is left
    // uncommitted too.
    executeSQL(path, sql + "SELECT vask_commit('-A', '-m', 'Fixture');");
    return path;
  }

  LibraryFolder folder_;
  int count_ = 0;
};

TEST_F(NotesSchemaTest, NewFileGetsVersionTwoInOneCommit) {
  const std::string path = folder_.path();
  NoteDatabase db(path);
  EXPECT_EQ(db.schemaVersion(), 2);
  EXPECT_FALSE(db.hasUncommittedChanges());
  EXPECT_FALSE(db.hasCompletedLegacyImport());
  EXPECT_EQ(logMessages(path),
            (std::vector<std::string>{"Migrate notes schema to version 2", "Initialize data repository"}));
  // The storage type is part of the check, because a version stored as the text '2' is refused at
  // opening.
  EXPECT_EQ(querySQL(path, "SELECT key, value, typeof(value) FROM app_metadata"),
            (std::vector<Vaskmere::Row>{{"schema_version", "2", "integer"}}));
}

// The checks run before every operation keep their statements prepared: each must still read the
// schema as another connection left it, and the connection must still close.
TEST_F(NotesSchemaTest, AnOpenLibrarySeesItsSchemaChangedByAnotherConnection) {
  struct Case {
    std::string name;
    std::string change;
    std::string refusal;
    std::string undo;
  };
  // Each undo restores the layout the change broke, so the same connection can be tried again.
  // Without app_metadata the version reads as 0, which gives the unsupported version error and not
  // the one for an invalid version.
  const std::vector<Case> cases = {
      {"a column added to notes", "ALTER TABLE notes ADD COLUMN pinned INTEGER;", kBadLayout,
       "ALTER TABLE notes DROP COLUMN pinned;"},
      {"app_metadata dropped", "DROP TABLE app_metadata;", "Unsupported notes schema version 0; this app supports 2",
       std::string(kMetadata) + "INSERT INTO app_metadata VALUES ('schema_version', 2);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.path("library-" + std::to_string(++count_) + ".vaskmere");
    NoteDatabase db(path);
    // Success and failure both become text, so one comparison tells a loaded library from a
    // refused one and shows which error it gave.
    const auto loaded = [&] {
      try {
        return std::to_string(db.loadNotes().size()) + " notes";
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
    };
    ASSERT_EQ(loaded(), "0 notes");
    executeSQL(path, c.change);
    EXPECT_EQ(loaded(), c.refusal);
    executeSQL(path, c.undo);
    // The refusal doesn't stick: once the schema is restored, the NoteDatabase that refused loads
    // again without being reopened.
    EXPECT_EQ(loaded(), "0 notes");
    EXPECT_NO_THROW(db.db().close());
  }
}

TEST_F(NotesSchemaTest, RefusedFilesGiveTheirErrorAndStayUnchanged) {
  struct Case {
    const char* name;
    std::string sql;
    const char* error;
  };
  // Some cases need their own app_metadata. An INTEGER column would turn the text '2' into a
  // number, so the first case declares value without a type, and a primary key would reject the
  // second version row. The real 2.5 needs no such change, as SQLite keeps a number it can't
  // convert to an integer without loss. Version 2 notes without app_metadata are judged as a
  // legacy table: they have no text column, so required columns are reported missing.
  const Case cases[] = {
      {"version stored as text",
       std::string(kVersionTwoNotes) + "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value);"
                                       "INSERT INTO app_metadata VALUES ('schema_version', '2');",
       kInvalidVersion},
      {"version 0",
       std::string(kVersionTwoNotes) + kMetadata + "INSERT INTO app_metadata VALUES ('schema_version', 0);",
       kInvalidVersion},
      {"version -1",
       std::string(kVersionTwoNotes) + kMetadata + "INSERT INTO app_metadata VALUES ('schema_version', -1);",
       kInvalidVersion},
      {"version as real",
       std::string(kVersionTwoNotes) + kMetadata + "INSERT INTO app_metadata VALUES ('schema_version', 2.5);",
       kInvalidVersion},
      {"two version rows",
       std::string(kVersionTwoNotes) + "CREATE TABLE app_metadata (key TEXT, value INTEGER NOT NULL);"
                                       "INSERT INTO app_metadata VALUES ('schema_version', 2), ('schema_version', 2);",
       kInvalidVersion},
      {"no version row", std::string(kVersionTwoNotes) + kMetadata, kInvalidVersion},
      {"version 3",
       std::string(kVersionTwoNotes) + kMetadata + "INSERT INTO app_metadata VALUES ('schema_version', 3);",
       "Unsupported notes schema version 3; this app supports 2"},
      {"version 2 without archived_at",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT "
       "NOT NULL);" +
           std::string(kMetadata) + "INSERT INTO app_metadata VALUES ('schema_version', 2);",
       kBadLayout},
      {"version 2 with archived_at NOT NULL",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT "
       "NOT NULL, archived_at TEXT NOT NULL);" +
           std::string(kMetadata) + "INSERT INTO app_metadata VALUES ('schema_version', 2);",
       kBadLayout},
      {"version 1 with an extra column",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at TEXT, updated_at TEXT, pinned INTEGER);" +
           std::string(kMetadata) + "INSERT INTO app_metadata VALUES ('schema_version', 1);",
       "vaskmere: legacy notes table has unsupported columns"},
      {"version 1 with a missing column",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT);" + std::string(kMetadata) +
           "INSERT INTO app_metadata VALUES ('schema_version', 1);",
       "vaskmere: legacy notes table is missing required columns"},
      {"version 2 notes without app_metadata", kVersionTwoNotes,
       "vaskmere: legacy notes table is missing required columns"},
  };
  for (const Case& c : cases) {
    const std::string path = library(c.sql);
    // Taken after the fixture's own commit, so any difference found later comes from the refused
    // open.
    const FileState before = fileState(path);
    EXPECT_EQ(openError(path), c.error) << c.name;
    EXPECT_TRUE(fileState(path) == before) << c.name;
  }
}

TEST_F(NotesSchemaTest, MetadataAtVersionOneWithoutNotesTableIsUpgraded) {
  // There is no notes table and so no row to convert. The upgrade still has to create the table,
  // raise the version and commit both.
  const std::string path = library(std::string(kMetadata) + "INSERT INTO app_metadata VALUES ('schema_version', 1);");
  NoteDatabase db(path);
  EXPECT_EQ(db.schemaVersion(), 2);
  EXPECT_TRUE(db.loadAllNotes().empty());
  EXPECT_EQ(logMessages(path).front(), "Migrate notes schema to version 2");
  EXPECT_FALSE(db.hasUncommittedChanges());
}

TEST_F(NotesSchemaTest, VersionOneRowsBecomeDocumentsWithTheirTimesAsStored) {
  // The first id is stored in lower case and expected back in upper case, while the times must
  // keep their exact text, including the space form and the +02:00 offset. The \n is a real line
  // break inside the SQL string.
  const std::string path = library(std::string(kVersionOneNotes) + kMetadata +
                                   "INSERT INTO app_metadata VALUES ('schema_version', 1);"
                                   "INSERT INTO notes VALUES ('0000000a-0000-0000-0000-00000000000b', 'first\nline', "
                                   "'2024-05-06 07:08:09', '2024-05-06 07:08:09.123');"
                                   "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000002', 'second', "
                                   "'2024-05-06T07:08:09Z', '2024-05-07T07:08:09+02:00');");
  NoteDatabase db(path);
  const auto first = *document::Uuid::parse("0000000A-0000-0000-0000-00000000000B");
  // The expected document is built with the codec itself, from the old text and the parsed id, so
  // the comparison covers every byte the upgrade writes.
  const auto documentOf = [](std::string_view text, const document::Uuid& id) {
    return *document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy(text, id));
  };
  // Sorting by id puts note 2 first, although it was inserted second: the ids first differ at the
  // eighth character, where 0 sorts before A.
  EXPECT_EQ(querySQL(path, "SELECT id, document, created_at, updated_at, archived_at FROM notes ORDER BY id"),
            (std::vector<Vaskmere::Row>{
                {"00000000-0000-0000-0000-000000000002", documentOf("second", noteID(2)), "2024-05-06T07:08:09Z",
                 "2024-05-07T07:08:09+02:00", std::nullopt},
                {"0000000A-0000-0000-0000-00000000000B", documentOf("first\nline", first), "2024-05-06 07:08:09",
                 "2024-05-06 07:08:09.123", std::nullopt},
            }));
  EXPECT_EQ(logMessages(path).front(), "Migrate notes schema to version 2");
  EXPECT_FALSE(db.hasUncommittedChanges());
  EXPECT_EQ(db.loadNotes().size(), 2u);
}

TEST_F(NotesSchemaTest, BadVersionOneRowFailsTheWholeUpgrade) {
  struct Case {
    const char* row;
    const char* error;
  };
  // A bad id and a NULL text share one error, and a bad time in either column gives the other. The
  // form with a T and a fraction is refused here just as it is when a version 2 row is loaded.
  const Case cases[] = {
      {"('not-a-uuid', 'x', '2024-05-06 07:08:09', '2024-05-06 07:08:09')", "Malformed note row: legacy notes row"},
      {"('00000000-0000-0000-0000-000000000001', NULL, '2024-05-06 07:08:09', '2024-05-06 07:08:09')",
       "Malformed note row: legacy notes row"},
      {"('00000000-0000-0000-0000-000000000001', 'x', '2024-05-06T07:08:09.5Z', '2024-05-06 07:08:09')",
       "Malformed note row: legacy note timestamp"},
      {"('00000000-0000-0000-0000-000000000001', 'x', '2024-05-06 07:08:09', 'later')",
       "Malformed note row: legacy note timestamp"},
  };
  for (const Case& c : cases) {
    // A good row goes in ahead of the bad one, so the upgrade has something it could convert
    // before it fails. None of that may remain in the file.
    const std::string path = library(std::string(kVersionOneNotes) + kMetadata +
                                     "INSERT INTO app_metadata VALUES ('schema_version', 1);"
                                     "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000009', 'good', "
                                     "'2024-05-06 07:08:09', '2024-05-06 07:08:09');"
                                     "INSERT INTO notes VALUES " +
                                     std::string(c.row) + ";");
    const FileState before = fileState(path);
    EXPECT_EQ(openError(path), c.error) << c.row;
    EXPECT_TRUE(fileState(path) == before) << c.row;
    // A count of 1 means the notes table still has its text column, so the version 1 layout is in
    // place after the failure.
    EXPECT_EQ(querySQL(path, "SELECT count(*) FROM pragma_table_info('notes') WHERE name = 'text'"),
              std::vector<Vaskmere::Row>{{"1"}});
  }
}

TEST_F(NotesSchemaTest, UpgradeOfAFileWithUncommittedChangesStaysUncommitted) {
  const std::string path =
      library(std::string(kVersionOneNotes) + kMetadata + "INSERT INTO app_metadata VALUES ('schema_version', 1);");
  // This row is added after the fixture's commit and stays pending when the library opens.
  executeSQL(path,
             "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000001', 'pending', "
             "'2024-05-06 07:08:09', '2024-05-06 07:08:09')");
  NoteDatabase db(path);
  EXPECT_EQ(db.schemaVersion(), 2);
  EXPECT_TRUE(db.hasUncommittedChanges());
  // The newest commit is still the fixture's: the upgrade converted the tables and the pending row
  // but made no commit of its own.
  EXPECT_EQ(logMessages(path).front(), "Fixture");
  EXPECT_EQ(db.loadNotes().size(), 1u);
  // The next ordinary commit records the upgrade and the pending note together.
  EXPECT_TRUE(db.commitIfChanged("Upgrade and pending note").has_value());
}

}  // namespace
}  // namespace pallimer
