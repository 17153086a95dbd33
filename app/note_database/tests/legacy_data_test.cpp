/*
 * Runs NoteDatabase against data it did not write in its current form: plain SQLite files with a
 * notes table, libraries at several schema versions, and the marker that records a finished legacy
 * import. The fixture builds each file from SQL under a fresh name, and the tests that only read
 * or check a file record its state first and compare it afterwards, so a refusal that still wrote
 * something fails too. The last three tests open a new library and follow the marker through a
 * commit, a failed write and a recovery.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/note_database/note_database.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;
using std::chrono::microseconds;

// The two time columns have no declared type, so SQLite keeps each value as inserted: integer,
// real or text. With a numeric type, '1700000000.25' would become a number before the import could
// meet it as text.
constexpr const char* kLegacyTable = "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at, updated_at);";

// The error text the operation ends with, or "passes".
std::string outcomeText(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "passes";
}

class LegacyDataTest : public ::testing::Test {
 protected:
  std::string stockFile(const std::string& sql) {
    const std::string path = folder_.path("legacy-" + std::to_string(++count_) + ".sqlite3");
    executeStockSQL(path, sql);
    return path;
  }
  std::string library(const std::string& sql) {
    const std::string path = folder_.path("library-" + std::to_string(++count_) + ".vaskmere");
    // The commit is appended straight to the given SQL, so that SQL must end with a semicolon.
    executeSQL(path, sql + "SELECT vask_commit('-A', '-m', 'Fixture');");
    return path;
  }

  LibraryFolder folder_;
  // Both builders raise this before using it, so no two files of one test share a name.
  int count_ = 0;
};

TEST_F(LegacyDataTest, LegacyFileIsReadWholeOrNotAtAll) {
  const document::NoteTime epochPlus = document::NoteTime(std::chrono::seconds(1700000000));
  struct Case {
    const char* name;
    std::string sql;
    std::optional<std::vector<document::NoteTime>> createdTimes;  // absent: nil
  };
  // One transaction around the thousand inserts saves SQLite from committing each row on its own.
  std::string thousand = "BEGIN;" + std::string(kLegacyTable);
  for (int n = 1; n <= 1000; ++n) {
    // Row 600 is the only bad one, with 599 good rows before it. Expecting no result at all shows
    // that the rows already read are dropped too.
    const std::string id = n == 600 ? "not-a-uuid" : noteID(n).lowerText();
    thousand += "INSERT INTO notes VALUES ('" + id + "', 'n', 1700000000, 1700000000);";
  }
  thousand += "COMMIT;";
  // Seconds become microseconds: 1700000000.5 is epochPlus plus 500000, and the text
  // '1700000000.25' is epochPlus plus 250000. An update time before 1970, '-1.5', is accepted,
  // while 'inf' is refused although C's strtod would parse it.
  const Case cases[] = {
      {"integer, real and text seconds",
       std::string(kLegacyTable) +
           "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000001', 'a', 1700000000, 1700000001);"
           "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000002', 'b', 1700000000.5, 1700000001);"
           "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000003', 'c', '1700000000.25', '-1.5');",
       std::vector<document::NoteTime>{epochPlus, epochPlus + microseconds(500000), epochPlus + microseconds(250000)}},
      {"empty table", kLegacyTable, std::vector<document::NoteTime>{}},
      {"an internet date-time",
       std::string(kLegacyTable) +
           "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000001', 'a', '2024-05-06T07:08:09Z', 1);",
       std::nullopt},
      {"not a number",
       std::string(kLegacyTable) + "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000001', 'a', 'inf', 1);",
       std::nullopt},
      {"a NULL text",
       std::string(kLegacyTable) + "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000001', NULL, 1, 1);",
       std::nullopt},
      {"one bad id among a thousand", thousand, std::nullopt},
      {"no notes table", "CREATE TABLE other (x);", std::nullopt},
      {"a missing column", "CREATE TABLE notes (id TEXT, text TEXT, created_at);", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string path = stockFile(c.sql);
    const FileState before = fileState(path);
    const auto notes = NoteDatabase::importLegacySQLite(path);
    EXPECT_TRUE(fileState(path) == before) << c.name;
    // An empty table must give an empty list and an unreadable one no list, so presence is
    // compared before the contents. The assertion also guards the dereference of createdTimes
    // below.
    ASSERT_EQ(notes.has_value(), c.createdTimes.has_value()) << c.name;
    if (!notes) continue;
    std::vector<document::NoteTime> created;
    for (const auto& note : *notes) created.push_back(note.createdAt);
    EXPECT_EQ(created, *c.createdTimes) << c.name;
  }
}

TEST_F(LegacyDataTest, LegacyNotesKeepIdsTextsAndOrder) {
  const std::string path = stockFile(std::string(kLegacyTable) +
                                     "INSERT INTO notes VALUES ('0000000a-0000-0000-0000-000000000001', 'first\nline', "
                                     "1700000000, 1700000100);");
  const auto notes = NoteDatabase::importLegacySQLite(path);
  ASSERT_TRUE(notes);
  // The file spells this id in lower case and the expected one is parsed from upper case, so the
  // match is on the id's value and not its spelling.
  const auto id = *document::Uuid::parse("0000000A-0000-0000-0000-000000000001");
  EXPECT_EQ(*notes, (std::vector<document::Note>{{id, document::SemanticDocument::legacy("first\nline", id),
                                                  document::NoteTime(std::chrono::seconds(1700000000)),
                                                  document::NoteTime(std::chrono::seconds(1700000100))}}));
}

TEST_F(LegacyDataTest, UnreadableOrMissingLegacyFileGivesNothingAndCreatesNothing) {
  const std::string text = folder_.path("notes.sqlite3");
  std::ofstream(text) << "these are not the notes you are looking for\n";
  const FileState before = fileState(text);
  EXPECT_EQ(NoteDatabase::importLegacySQLite(text), std::nullopt);
  EXPECT_TRUE(fileState(text) == before);
  // An empty file is never seeded as a library by being read.
  const std::string empty = folder_.path("empty.sqlite3");
  // The braces matter: with parentheses this line would declare a variable named empty instead of
  // creating the file.
  std::ofstream{empty};
  EXPECT_EQ(NoteDatabase::importLegacySQLite(empty), std::nullopt);
  EXPECT_EQ(fileState(empty).bytes, "");
  const std::string missing = folder_.path("missing.sqlite3");
  EXPECT_EQ(NoteDatabase::importLegacySQLite(missing), std::nullopt);
  EXPECT_FALSE(fileState(missing).exists);
}

TEST_F(LegacyDataTest, CompatibilityCheckWritesNothing) {
  const std::string metadata = "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);";
  // The column list is left open so that a case can either close it or add a column first.
  const std::string versionOne = "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at TEXT, updated_at TEXT";
  struct Case {
    const char* name;
    std::string path;
    const char* outcome;
  };
  const std::string empty = folder_.path("empty.vaskmere");
  std::ofstream{empty};
  // The inner block closes the new library before its state is recorded below.
  const std::string current = folder_.path("current.vaskmere");
  { NoteDatabase created(current); }
  // A library without app_metadata counts as version 0. The version 3 case has a notes table with
  // none of the usual columns, yet the version is what gets reported, so it is judged before the
  // layout.
  const Case cases[] = {
      {"current library", current, "passes"},
      {"version 1 with an extra column",
       library(versionOne + ", pinned);" + metadata + "INSERT INTO app_metadata VALUES ('schema_version', 1);"),
       "passes"},
      {"version 0 of four columns", library(versionOne + ");"), "passes"},
      {"version 0 without notes", library("CREATE TABLE other (x);"), "vaskmere (1): no such table: notes"},
      {"version 1 missing a column",
       library("CREATE TABLE notes (id TEXT, text TEXT);" + metadata +
               "INSERT INTO app_metadata VALUES ('schema_version', 1);"),
       "vaskmere (1): no such column: created_at"},
      {"version 3",
       library("CREATE TABLE notes (x);" + metadata + "INSERT INTO app_metadata VALUES ('schema_version', 3);"),
       "Unsupported notes schema version 3; this app supports 2"},
      {"version 2 of another layout",
       library("CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT);" + metadata +
               "INSERT INTO app_metadata VALUES ('schema_version', 2);"),
       "vaskmere: schema version 2 has an unsupported notes layout; recreate this disposable development store"},
      {"missing file", folder_.path("missing.vaskmere"), "vaskmere: missing incoming database"},
      {"empty file", empty, "vaskmere open failed (14): unable to open database file"},
  };
  for (const Case& c : cases) {
    const FileState before = fileState(c.path);
    // Comparing the folder's entries also catches a side file, such as a journal, left next to the
    // library.
    const auto entries = folder_.entries();
    EXPECT_EQ(outcomeText([&] { NoteDatabase::validateCompatibleExisting(c.path); }), c.outcome) << c.name;
    EXPECT_TRUE(fileState(c.path) == before) << c.name;
    EXPECT_EQ(folder_.entries(), entries) << c.name;
  }
  // The stricter rules of the upgrade apply only at open.
  EXPECT_EQ(outcomeText([&] { NoteDatabase db(cases[1].path); }),
            "vaskmere: legacy notes table has unsupported columns");
}

TEST_F(LegacyDataTest, MarkerIsCommittedWithTheFirstNotes) {
  NoteDatabase db(folder_.path());
  EXPECT_FALSE(db.hasCompletedLegacyImport());
  const auto hash = db.commitInitialContents({}, {}, "Import nothing");
  ASSERT_TRUE(hash);  // the marker itself is a change
  EXPECT_TRUE(db.hasCompletedLegacyImport());
  EXPECT_EQ(db.log(1).front().message, "Import nothing");
  // Nothing left to change: no commit, and the transaction still ended.
  EXPECT_EQ(db.commitInitialContents({}, {}, "Again"), std::nullopt);
  // SQLite returns 1 here only when no transaction is open.
  EXPECT_EQ(sqlite3_get_autocommit(db.db().handle()), 1);
  // The import made one of these three commits and the second call none, so the other two came
  // before it.
  EXPECT_EQ(db.log(-1).size(), 3u);
}

TEST_F(LegacyDataTest, FailedFirstWriteLeavesNoNoteAndNoMarker) {
  NoteDatabase db(folder_.path());
  // The ids are compared as text, case included, so the trigger has to use the stored upper-case
  // form.
  db.db().execute("CREATE TRIGGER refuse BEFORE INSERT ON notes WHEN NEW.id = '" + noteID(2).upperText() +
                  "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so note 1
  // disappears only if commitInitialContents rolls back itself. The code 1811 is
  // SQLITE_CONSTRAINT_TRIGGER, 19 + 7 * 256.
  EXPECT_EQ(outcomeText([&] {
              db.commitInitialContents({textNote(1, "one"), textNote(2, "two")}, {}, "Import");
            }),
            "vaskmere (1811): refused by test");
  EXPECT_FALSE(db.hasCompletedLegacyImport());
  EXPECT_TRUE(db.loadAllNotes().empty());
  EXPECT_EQ(sqlite3_get_autocommit(db.db().handle()), 1);
}

TEST_F(LegacyDataTest, RecoveryMarkerIsLeftUncommittedAndWrittenOnce) {
  NoteDatabase db(folder_.path());
  db.markLegacyImportCompletedForRecovery();
  EXPECT_TRUE(db.hasCompletedLegacyImport());
  EXPECT_TRUE(db.hasUncommittedChanges());
  db.commitIfChanged("Marker");
  // The commit above cleared the pending change, so a second write of the marker would show up as
  // a new one.
  db.markLegacyImportCompletedForRecovery();
  EXPECT_FALSE(db.hasUncommittedChanges());
}

}  // namespace
}  // namespace pallimer
