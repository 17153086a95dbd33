/*
 * Checks what a note's history gives back: one version for each commit that holds the note, newest
 * commit first, whichever table layout the row was written under. The tests commit notes through
 * the database or write them with plain SQL, then read them with history() and compare messages,
 * documents and commit hashes. Rows of the version-1 layout are read from a temporary copy of the
 * library in the process's scratch folder, so several tests end by checking that this folder is
 * empty again. Whoever asks for such a copy with historySnapshot() has to remove it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "document/semantic_document_error.h"
#include "note_database_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;
using document::SemanticDocument;
using document::Uuid;

// Keeps the order of the versions, so comparing the result with the log checks the order as well
// as the hashes.
std::vector<std::string> hashesOf(const std::vector<NoteVersion>& versions) {
  std::vector<std::string> hashes;
  for (const auto& version : versions) hashes.push_back(version.commitHash);
  return hashes;
}

// Moves the process's scratch folder aside for its lifetime, so that no scratch copy can be made.
class ScratchFolderMovedAway {
 public:
  ScratchFolderMovedAway() { std::filesystem::rename(folder_, aside_); }
  ~ScratchFolderMovedAway() { std::filesystem::rename(aside_, folder_); }
  // A second object would rename the folder back twice; the second rename would throw out of a
  // destructor and end the process.
  ScratchFolderMovedAway(const ScratchFolderMovedAway&) = delete;
  ScratchFolderMovedAway& operator=(const ScratchFolderMovedAway&) = delete;

 private:
  const std::filesystem::path folder_ = NoteDatabase::scratchFolder();
  // Built from folder_, so it has to stay declared after it: members are initialized in the order
  // of their declaration, both before the constructor's body renames anything.
  const std::filesystem::path aside_ = folder_.string() + "-aside";
};

class NoteHistoryTest : public ::testing::Test {
 protected:
  // Outlives the databases, which are locals of the test bodies and so are closed first.
  LibraryFolder folder_;
};

TEST_F(NoteHistoryTest, ScratchCopiesLiveInAPrivateFolderAndNeverOutliveTheirRead) {
  struct stat info {};
  ASSERT_EQ(stat(NoteDatabase::scratchFolder().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Only the owner may list, read or write the folder: the copies hold the text of notes.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(NoteDatabase::scratchFolder(), NoteDatabase::scratchFolder());

  NoteDatabase db(folder_.path());
  commitNotes(db, {textNote(1, "text")}, "Seed");
  const std::string copy = db.historySnapshot();
  EXPECT_EQ(std::filesystem::path(copy).parent_path(), NoteDatabase::scratchFolder());
  const std::string name = std::filesystem::path(copy).filename().string();
  EXPECT_TRUE(name.starts_with("PallimerLegacy-") && name.ends_with(".vaskmere")) << name;
  // 15 characters of prefix, the id's text, and 9 for ".vaskmere".
  EXPECT_EQ(name.size(), std::string_view("PallimerLegacy-").size() + Uuid::kTextLength + 9);
  EXPECT_TRUE(Uuid::parse(name.substr(15, Uuid::kTextLength)));
  // Parsing accepts either letter case, so only the round trip through upperText() shows that the
  // name is written in upper case.
  EXPECT_EQ(name.substr(15, Uuid::kTextLength), Uuid::parse(name.substr(15, Uuid::kTextLength))->upperText());
  // The copy holds the library, commits included.
  EXPECT_EQ(querySQL(copy, "SELECT message FROM vask_log LIMIT 1"), (std::vector<Vaskmere::Row>{{"Seed"}}));
  // The snapshot is the caller's file; nothing else in this test deletes it.
  NoteDatabase::removeScratchCopy(copy);
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});

  EXPECT_TRUE(db.history(noteID(2)).empty());  // a note that never existed
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
}

// The scratch copy serves only rows written under the version-1 layout. While the process's
// scratch folder is moved away no copy can be taken: a note whose rows all hold a document still
// reads its history, and one with a version-1 row needs the copy.
TEST_F(NoteHistoryTest, OnlyANoteWithVersionOneRowsTakesAScratchCopy) {
  struct Case {
    const char* name;
    bool versionOne;
    std::size_t versions;
  };
  // Without version 1 the commits "First" and "Second" give 2 versions. The upgraded library has
  // 3: "V1 first", the migration's own commit, and "Second".
  const Case cases[] = {{"never had the version-1 layout", false, 2}, {"upgraded from version 1", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one folder, so each needs its own file name.
    const std::string path = folder_.path(std::string(c.versionOne ? "one" : "two") + ".vaskmere");
    if (c.versionOne) {
      executeSQL(path, std::string(kVersionOneNotes) + "INSERT INTO notes VALUES ('" + noteID(1).lowerText() +
                           "', 'first', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
                           "SELECT vask_commit('-A', '-m', 'V1 first');");
    }
    NoteDatabase db(path);
    if (!c.versionOne) commitNotes(db, {textNote(1, "first")}, "First");
    commitNotes(db, {textNote(1, "second")}, "Second");

    {
      // The inner block ends this object's life before the next read, which needs the scratch
      // folder back in its place.
      const ScratchFolderMovedAway away;
      if (c.versionOne) {
        // The version-1 row cannot be read without a copy, and the read fails instead of leaving
        // that version out.
        EXPECT_ANY_THROW(db.history(noteID(1)));
      } else {
        EXPECT_EQ(db.history(noteID(1)).size(), c.versions);
      }
    }
    EXPECT_EQ(db.history(noteID(1)).size(), c.versions);
    EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
  }
}

TEST_F(NoteHistoryTest, VersionsComeHeadFirstWithTheirMessagesFromBothLayouts) {
  const std::string path = folder_.path();
  const std::string lower = noteID(1).lowerText();
  // x'61FF' is the letter a followed by a byte that no UTF-8 text can hold. The cast stores it as
  // text all the same, and the second commit replaces it with readable words.
  executeSQL(path, std::string(kVersionOneNotes) + "INSERT INTO notes VALUES ('" + lower +
                       "', 'first', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
                       "INSERT INTO notes VALUES ('" + noteID(2).lowerText() +
                       "', CAST(x'61FF' AS TEXT), '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
                       "SELECT vask_commit('-A', '-m', 'V1 first');"
                       "UPDATE notes SET text = 'second' WHERE id = '" + lower + "';"
                       "UPDATE notes SET text = 'fine' WHERE id = '" + noteID(2).lowerText() + "';"
                       "SELECT vask_commit('-A', '-m', 'V1 second');");
  // Opening the file upgrades it and adds the migration's commit, between "V1 second" and "V2
  // third".
  NoteDatabase db(path);
  commitNotes(db, {textNote(1, "third")}, "V2 third");

  const auto versions = db.history(noteID(1));
  std::vector<std::pair<std::string, SemanticDocument>> seen;
  for (const auto& version : versions) seen.emplace_back(version.message, version.document);
  // "second" comes twice, because the migration's commit holds the note too, although its words
  // did not change.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, SemanticDocument>>{
                      {"V2 third", SemanticDocument::legacy("third", noteID(1))},
                      {"Migrate notes schema to version 2", SemanticDocument::legacy("second", noteID(1))},
                      {"V1 second", SemanticDocument::legacy("second", noteID(1))},
                      {"V1 first", SemanticDocument::legacy("first", noteID(1))},
                  }));
  for (const auto& version : versions) EXPECT_TRUE(version.date) << version.message;
  const auto log = db.log(-1);
  EXPECT_EQ(hashesOf(versions),
            (std::vector<std::string>{log.at(0).hash, log.at(1).hash, log.at(2).hash, log.at(3).hash}));

  // Only the version-1 layout recorded the first text of note 2, and it was not UTF-8. Every
  // commit that holds the note gives a version, changed or not.
  const auto second = db.history(noteID(2));
  // V1 first, V1 second, the migration and V2 third, the last of which wrote only note 1.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second.back().message, "V1 first");
  // The bytes come through unchanged in opaqueJSON, with version 0 and no containers to mark that
  // they were not decoded as a document.
  EXPECT_EQ(second.back().document.opaqueJSON, "a\xFF");
  EXPECT_EQ(second.back().document.version, 0);
  EXPECT_TRUE(second.back().document.containers.empty());
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
}

TEST_F(NoteHistoryTest, IdsMatchInEitherLetterCase) {
  NoteDatabase db(folder_.path());
  // An id with letters in it, since one of digits alone reads the same in both cases.
  const Uuid id = *Uuid::parse("ABCDEF01-2345-4789-ABCD-EF0123456789");
  commitNotes(db, {{id, SemanticDocument::legacy("text", id), at("2024-01-01T00:00:00Z"), at("2024-01-01T00:00:00Z")}},
              "Seed");
  // A row stored under a lower-case id still belongs to the note.
  db.db().execute("UPDATE notes SET id = lower(id)");
  db.commitIfChanged("Lower case");
  std::vector<std::string> messages;
  for (const auto& version : db.history(id)) messages.push_back(version.message);
  // The two commits hold the id in different cases, so a match on the exact text would lose one of
  // them.
  EXPECT_EQ(messages, (std::vector<std::string>{"Lower case", "Seed"}));
}

TEST_F(NoteHistoryTest, AStoredDocumentThatDoesNotDecodeFailsTheRead) {
  NoteDatabase db(folder_.path());
  commitNotes(db, {textNote(1, "text")}, "Seed");
  commitStoredDocument(db, noteID(1), "'{\"containers\":'", "Broken");
  // One broken version fails the whole read, even though the "Seed" version below it is sound.
  EXPECT_THROW(db.history(noteID(1)), document::SemanticDocumentError);
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
}

TEST_F(NoteHistoryTest, AFailedCopyLeavesNoFile) {
  NoteDatabase db(folder_.path());
  commitNotes(db, {textNote(1, "text")}, "Seed");
  // The online backup refuses a source inside a write transaction.
  db.db().execute("BEGIN IMMEDIATE; INSERT INTO app_metadata (key, value) VALUES ('pending', 1)");
  try {
    db.historySnapshot();
    FAIL() << "the copy must fail";
  } catch (const NoteDatabase::Failure& failure) {
    // Only the start is compared; what stands in the parentheses is left open.
    EXPECT_TRUE(std::string_view(failure.what()).starts_with("vaskmere: historical backup failed (")) << failure.what();
  }
  // Ends the transaction opened by hand above, which the failed copy left open.
  db.db().execute("ROLLBACK");
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace pallimer
