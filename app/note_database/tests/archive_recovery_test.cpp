/*
 * Builds version-1 libraries in plain SQL, with deletions spread over their commit history, and
 * opens them with NoteDatabase, whose constructor runs the upgrade. The outcome is read past that
 * class, straight from the file, and compared with rows put together by the helpers here. One test
 * deletes in commits and expects the notes back as archived; the other leaves a deletion
 * uncommitted and expects the open to fail with the file unchanged.
 */
#include <gtest/gtest.h>

#include "app/note_database/note_database.h"
#include "document/semantic_document_codec.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

std::string id(int n) { return noteID(n).upperText(); }

// Both values go into the SQL as they stand: text may hold no single quote, and n runs from 1 to
// 9, being the last digit of both dates. insert(3, ...) gives created_at '2024-01-03 10:00:00'.
std::string insert(int n, const std::string& text) {
  return "INSERT INTO notes VALUES ('" + noteID(n).lowerText() + "', '" + text + "', '2024-01-0" + std::to_string(n) +
         " 10:00:00', '2024-02-0" + std::to_string(n) + " 10:00:00');";
}
std::string remove(int n) { return "DELETE FROM notes WHERE id = '" + noteID(n).lowerText() + "';"; }
std::string commit(const std::string& message) { return "SELECT vask_commit('-A', '-m', '" + message + "');"; }

std::string documentOf(const std::string& text, int n) {
  return *document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy(text, noteID(n)));
}

// The commit's time as the upgrade stores it: the log's UTC text in the internet form.
std::string archivedAt(const std::string& path, const std::string& message) {
  // The first row found is taken, so the message must be unique in the history.
  const auto rows = querySQL(path, "SELECT date FROM vask_log WHERE message = '" + message + "'");
  std::string date = *rows.at(0).at(0);
  date[10] = 'T';
  return date + "Z";
}

class ArchiveRecoveryTest : public ::testing::Test {
 protected:
  std::string versionOneLibrary(const std::string& history) {
    const std::string path = folder_.path();
    executeSQL(path,
               "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at TEXT, updated_at TEXT);"
               "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
               "INSERT INTO app_metadata VALUES ('schema_version', 1);" +
                   history);
    return path;
  }

  LibraryFolder folder_;
};

TEST_F(ArchiveRecoveryTest, DeletedNotesComeBackArchivedAsAtTheirLastRemoval) {
  // Note 3 goes at c3, returns with another text at c4 and goes again at c5, so the text of c4 and
  // the time of c5 count. Note 4 goes at c6 but is live again at c7, so its archived_at is NULL.
  const std::string path = versionOneLibrary(
      insert(1, "live") + insert(2, "deleted once") + insert(3, "deleted twice") + insert(4, "back again") +
      commit("c1") + remove(2) + commit("c2") + remove(3) + commit("c3") + insert(3, "deleted twice, last text") +
      commit("c4") + remove(3) + commit("c5") + remove(4) + commit("c6") + insert(4, "back again") + commit("c7"));
  NoteDatabase db(path);
  const std::vector<Vaskmere::Row> expected = {
      {id(1), documentOf("live", 1), "2024-01-01 10:00:00", "2024-02-01 10:00:00", std::nullopt},
      {id(2), documentOf("deleted once", 2), "2024-01-02 10:00:00", "2024-02-02 10:00:00", archivedAt(path, "c2")},
      {id(3), documentOf("deleted twice, last text", 3), "2024-01-03 10:00:00", "2024-02-03 10:00:00",
       archivedAt(path, "c5")},
      {id(4), documentOf("back again", 4), "2024-01-04 10:00:00", "2024-02-04 10:00:00", std::nullopt},
  };
  EXPECT_EQ(querySQL(path, "SELECT id, document, created_at, updated_at, archived_at FROM notes ORDER BY id"),
            expected);
  EXPECT_EQ(db.loadNotes().size(), 2u);
  EXPECT_EQ(db.loadAllNotes().size(), 4u);
  // c7 left nothing uncommitted, so the upgrade makes its own commit.
  EXPECT_EQ(db.log(1).front().message, "Migrate notes schema to version 2");
}

TEST_F(ArchiveRecoveryTest, DeletionOnlyInTheWorkingSetStopsTheUpgrade) {
  const std::string path = versionOneLibrary(insert(1, "one") + insert(2, "two") + commit("c1") + remove(2));
  const FileState before = fileState(path);
  try {
    NoteDatabase db(path);
    // Not FAIL, which would return before the file is compared.
    ADD_FAILURE() << "opened";
  } catch (const NoteDatabase::Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "Malformed note row: legacy archive has an uncommitted deletion; save or restore it before upgrading");
  }
  EXPECT_TRUE(fileState(path) == before);
}

}  // namespace
}  // namespace pallimer
