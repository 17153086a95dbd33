/*
 * Checks how notes leave the library and come back: archive, retire and restore, and the loads by
 * id that go with them. Retire archives a blank note whose commits hold earlier content, deletes a
 * blank one without any, and skips the rest; restore looks in the same history for the content to
 * put back. Most tests seed commits, run one operation, then read the row with separate SQL and
 * look at the log, since an operation that changes nothing must not commit. The last test lets a
 * second connection commit in the middle of a retire to exercise its retries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "document/semantic_document_codec.h"
#include "note_database_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;
using document::Uuid;

class NoteLifecycleTest : public ::testing::Test {
 protected:
  // Gives each test a new library, already open; a test that needs another file resets db_ first.
  void SetUp() override { db_ = std::make_unique<NoteDatabase>(folder_.path()); }

  // (archived_at, updated_at, document) of the note's row; absent when there is none.
  std::optional<Vaskmere::Row> row(const Uuid& id) {
    // Compares the id's exact upper-case text, so a row stored in another case counts as absent
    // here. An empty result means the row is gone, while a row whose first column is empty is a
    // live note.
    const auto rows = querySQL(folder_.path(), "SELECT archived_at, updated_at, document FROM notes WHERE id = '" +
                                                   id.upperText() + "'");
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }
  // -1 asks for the whole log, so the count moves with every commit made.
  std::size_t commitCount() { return db_->log(-1).size(); }

  LibraryFolder folder_;
  // Declared after folder_, so it is destroyed first and the library is closed before its folder
  // goes.
  std::unique_ptr<NoteDatabase> db_;
};

TEST_F(NoteLifecycleTest, ArchiveHandlesEachLiveNoteOnceAndRefusesMissingTargets) {
  commitNotes(*db_, {textNote(1, "one"), textNote(2, "two")}, "Seed");
  const std::size_t seeded = commitCount();

  EXPECT_FALSE(db_->archive({}, "Nothing"));
  try {
    // The missing id stands between two good ones, so the call cannot pass by failing before it
    // has seen a valid target.
    db_->archive({noteID(1), noteID(9), noteID(2)}, "Archive with a missing one");
    FAIL() << "a missing target must fail";
  } catch (const NoteDatabase::Failure& failure) {
    EXPECT_EQ(failure, NoteDatabase::Failure(NoteDatabase::Failure::MissingLifecycleTarget{noteID(9)}));
  }
  // Note 1 came before the missing one and is still live: the operation takes all its targets or
  // none.
  EXPECT_FALSE(row(noteID(1))->at(0));
  EXPECT_EQ(commitCount(), seeded);

  // The id given twice counts once: one stamp and one commit.
  EXPECT_TRUE(db_->archive({noteID(1), noteID(1)}, "Archive one"));
  const auto archivedAt = row(noteID(1))->at(0);
  ASSERT_TRUE(archivedAt);
  // The stamp has the 20 characters of a time in whole seconds, with no fraction.
  EXPECT_EQ(archivedAt->size(), std::string_view("2024-05-06T07:08:09Z").size());
  EXPECT_EQ(commitMessages(*db_).front(), "Archive one");
  EXPECT_EQ(commitCount(), seeded + 1);

  // All targets already archived: nothing changes and nothing is committed.
  EXPECT_FALSE(db_->archive({noteID(1)}, "Archive again"));
  // The second call keeps the first stamp, so the time of archiving is not moved.
  EXPECT_EQ(row(noteID(1))->at(0), archivedAt);
  EXPECT_EQ(commitCount(), seeded + 1);
}

TEST_F(NoteLifecycleTest, RetireSortsEveryIdIntoExactlyOneSet) {
  commitNotes(*db_,
              {textNote(1, "had text"), textNote(2, ""), textNote(3, "keeps text"), textNote(4, "archived"),
               textNote(5, "opaque"), textNote(6, " \t\n")},
              "Seed");
  // Replaces the words of note 5 with a document kept as raw JSON. Retire does not take such a
  // document for a blank one, so the note ends up among the skipped.
  commitStoredDocument(*db_, noteID(5), "'" + std::string(kOpaqueDocument) + "'", "Opaque");
  ASSERT_TRUE(db_->archive({noteID(4)}, "Archive four"));
  // Emptied after a commit with text, and never committed at all.
  commitNotes(*db_, {textNote(1, "  ")}, "Empty one");
  // syncUnlocked leaves the transaction to its caller. The COMMIT here ends only the SQL
  // transaction and adds nothing to the log, so note 7 is stored but not committed.
  db_->db().execute("BEGIN IMMEDIATE");
  db_->syncUnlocked({textNote(7, "\n")}, {});
  db_->db().execute("COMMIT");

  // Note 1 is blank now but had words in a commit: archived. Notes 2, 6 and 7 never had any:
  // deleted. Note 3 has words, 4 is archived already, 5 is opaque and 8 does not exist: skipped.
  // Note 1, named again at the end, still lands in one set.
  const auto retirement = db_->retire(
      {noteID(1), noteID(2), noteID(3), noteID(4), noteID(5), noteID(6), noteID(7), noteID(8), noteID(1)}, "Retire");
  EXPECT_EQ(retirement.archived, (std::unordered_set<Uuid>{noteID(1)}));
  EXPECT_EQ(retirement.deleted, (std::unordered_set<Uuid>{noteID(2), noteID(6), noteID(7)}));
  EXPECT_EQ(retirement.skipped, (std::unordered_set<Uuid>{noteID(3), noteID(4), noteID(5), noteID(8)}));
  EXPECT_TRUE(row(noteID(1))->at(0));
  // Deleted means that the row itself is gone, not that it got a stamp.
  EXPECT_FALSE(row(noteID(2)));
  EXPECT_FALSE(row(noteID(7)));
  EXPECT_FALSE(row(noteID(3))->at(0));
  EXPECT_EQ(commitMessages(*db_).front(), "Retire");
}

TEST_F(NoteLifecycleTest, RetireOfOnlySkippedIdsCommitsNothing) {
  commitNotes(*db_, {textNote(1, "text")}, "Seed");
  const std::size_t seeded = commitCount();
  EXPECT_EQ(db_->retire({}, "Nothing"), NoteRetirement{});
  const auto retirement = db_->retire({noteID(1), noteID(2)}, "Retire");
  EXPECT_TRUE(retirement.deleted.empty());
  EXPECT_TRUE(retirement.archived.empty());
  // Note 1 still has words and note 2 has no row; a missing id is skipped here, where archive and
  // restore throw.
  EXPECT_EQ(retirement.skipped, (std::unordered_set<Uuid>{noteID(1), noteID(2)}));
  EXPECT_EQ(commitCount(), seeded);
}

TEST_F(NoteLifecycleTest, RetiringANoteNeverCommittedLeavesNothingToCommitAndSucceeds) {
  commitNotes(*db_, {textNote(1, "text")}, "Seed");
  const std::size_t seeded = commitCount();
  // Written with words, then emptied, both saved and neither committed.
  for (const auto& text : {"temporary words", ""}) {
    db_->db().execute("BEGIN IMMEDIATE");
    db_->syncUnlocked({textNote(7, text)}, {});
    db_->db().execute("COMMIT");
  }

  const auto retirement = db_->retire({noteID(7)}, "Retire");
  // The temporary words were never in a commit, so there is no history to keep and the note is
  // deleted instead of archived.
  EXPECT_EQ(retirement.deleted, (std::unordered_set<Uuid>{noteID(7)}));
  EXPECT_FALSE(row(noteID(7)));
  // Deleting the row brings the table back to what the last commit holds. An empty commit must be
  // neither made nor reported as an error.
  EXPECT_EQ(commitCount(), seeded);
  EXPECT_FALSE(db_->hasUncommittedChanges());
}

TEST_F(NoteLifecycleTest, RestorePutsBackTheLastContentOfANoteArchivedBlank) {
  commitNotes(*db_, {textNote(1, "first text"), textNote(2, "intact")}, "Seed");
  commitNotes(*db_, {textNote(1, "last text")}, "Edit");
  commitNotes(*db_, {textNote(1, "")}, "Empty");
  // Blank now, but with words in two earlier commits, so it is archived and its content can be
  // found again.
  ASSERT_EQ(db_->retire({noteID(1)}, "Retire").archived, (std::unordered_set<Uuid>{noteID(1)}));
  ASSERT_TRUE(db_->archive({noteID(2)}, "Archive"));
  // Kept for comparison: the restore must leave the other columns of this row alone.
  const auto intactBefore = row(noteID(2));

  // One call covers both kinds of note and makes a single commit.
  EXPECT_TRUE(db_->restore({noteID(1), noteID(2)}, "Restore"));
  const auto restored = row(noteID(1));
  EXPECT_FALSE(restored->at(0));
  EXPECT_NE(restored->at(1), "2024-05-06T07:08:09Z");  // a new stamp
  // Of "first text", "last text" and the blank version, the newest one with words is put back.
  EXPECT_EQ(restored->at(2), *document::SemanticDocumentCodec::encodeNew(
                                 document::SemanticDocument::legacy("last text", noteID(1))));
  // Restored with its text intact: only archived_at changes.
  EXPECT_FALSE(row(noteID(2))->at(0));
  EXPECT_EQ(row(noteID(2))->at(1), intactBefore->at(1));
  EXPECT_EQ(row(noteID(2))->at(2), intactBefore->at(2));
  EXPECT_EQ(commitMessages(*db_).front(), "Restore");

  const std::size_t count = commitCount();
  // Both are live by now, so the call reports no change and commits nothing; only an id without a
  // row throws.
  EXPECT_FALSE(db_->restore({noteID(1), noteID(2)}, "Restore live ones"));
  EXPECT_EQ(commitCount(), count);
  try {
    db_->restore({noteID(9)}, "Restore a missing one");
    FAIL() << "a missing target must fail";
  } catch (const NoteDatabase::Failure& failure) {
    EXPECT_EQ(failure, NoteDatabase::Failure(NoteDatabase::Failure::MissingLifecycleTarget{noteID(9)}));
  }
}

// A row written by hand may hold its id in lower case. Ids are read in either case, so such a row is
// neither reported missing by restore nor left out of a load by id.
TEST_F(NoteLifecycleTest, ARowWithALowerCaseIdIsFoundByItsId) {
  // Has letters in it, so its lower-case and upper-case texts differ.
  const Uuid lower = *Uuid::parse("0000000a-bcde-f000-0000-00000000000b");
  document::Note note = textNote(1, "stored in lower case");
  note.id = lower;
  commitNotes(*db_, {note, textNote(2, "archived")}, "Seed");
  db_->db().execute("UPDATE notes SET id = '" + lower.lowerText() + "' WHERE id = '" + lower.upperText() + "'");
  db_->commitIfChanged("Lower the id");
  ASSERT_TRUE(db_->archive({noteID(2)}, "Archive two"));

  const auto ids = [](const std::vector<document::Note>& notes) {
    std::vector<Uuid> result;
    for (const auto& loaded : notes) result.push_back(loaded.id);
    return result;
  };
  // A load by id gives live notes only: the archived note 2 and the unknown note 9 are left out
  // without an error.
  EXPECT_EQ(ids(db_->loadNotes({lower, noteID(2), noteID(9)})), std::vector<Uuid>{lower});
  // loadAllNotes gives archived notes too, which is why note 2 appears here and not above.
  EXPECT_EQ(ids(db_->loadAllNotes({noteID(2)})), std::vector<Uuid>{noteID(2)});
  EXPECT_EQ(db_->loadAllNotes({lower}).size(), 1U);
  // Found, so not reported missing; it is live, so there is nothing to restore.
  EXPECT_FALSE(db_->restore({lower}, "Restore the lower-case one"));
}

// The id as a row written by hand may hold it: every other letter in upper case.
std::string mixedCase(const Uuid& id) {
  // Counts places in the text, hyphens and digits included, which toupper leaves as they are:
  // "abcdef01-2345-4789-abcd-ef0123456789" becomes "AbCdEf01-2345-4789-aBcD-Ef0123456789".
  std::string text = id.lowerText();
  for (std::size_t i = 0; i < text.size(); i += 2) text[i] = static_cast<char>(std::toupper(text[i]));
  return text;
}

// Needs no fixture: each stored form gets a library of its own, so that the second starts without
// the first one's row and commits.
TEST(StoredIdCaseTest, EveryStepFindsTheRowOfANoteStoredInAnotherCase) {
  const Uuid id = *Uuid::parse("ABCDEF01-2345-4789-ABCD-EF0123456789");
  for (const std::string& stored : {id.lowerText(), mixedCase(id)}) {
    SCOPED_TRACE(stored);
    LibraryFolder folder;
    NoteDatabase db(folder.path());
    document::Note note{id, document::SemanticDocument::legacy("first words", id), at("2024-01-01T00:00:00Z"),
                        at("2024-01-01T00:00:00Z")};
    commitNotes(db, {note}, "Seed");
    // No WHERE is needed, as the library holds a single note.
    db.db().execute("UPDATE notes SET id = '" + stored + "'");
    db.commitIfChanged("Stored by hand");
    // Runs the query anew on each call, so every check below sees the table as it is then. Column
    // 0 is the id and column 1 the archive stamp.
    const auto rows = [&] { return querySQL(folder.path(), "SELECT id, archived_at FROM notes"); };

    // A save updates the row it finds and adds none.
    note.document = document::SemanticDocument::legacy("second words", id);
    note.updatedAt = at("2024-01-02T00:00:00Z");
    commitNotes(db, {note}, "Second words");
    // A save that compared ids by their exact text would have inserted a second row in upper case.
    ASSERT_EQ(rows().size(), 1U);
    // The update leaves the id in the case it was stored in.
    EXPECT_EQ(rows()[0][0], stored);

    std::vector<std::string> messages;
    for (const auto& version : db.history(id)) messages.push_back(version.message);
    EXPECT_NE(std::ranges::find(messages, "Second words"), messages.end());

    EXPECT_TRUE(db.archive({id}, "Archive"));
    EXPECT_TRUE(rows()[0][1]);
    EXPECT_EQ(commitMessages(db).front(), "Archive");
    EXPECT_TRUE(db.restore({id}, "Restore"));
    EXPECT_FALSE(rows()[0][1]);
    EXPECT_EQ(commitMessages(db).front(), "Restore");

    note.document = document::SemanticDocument::legacy("", id);
    commitNotes(db, {note}, "Emptied");
    // Archived and not deleted, which shows that the search for earlier words finds them under the
    // stored case as well.
    EXPECT_EQ(db.retire({id}, "Retire").archived, std::unordered_set<Uuid>{id});
    ASSERT_EQ(rows().size(), 1U);
    EXPECT_TRUE(rows()[0][1]);
    EXPECT_EQ(commitMessages(db).front(), "Retire");
    // The archive shows its last words in its place.
    const std::string copy = db.historySnapshot();
    // Reads from the copy, which the caller made and removes itself; the documents are still used
    // after that removal.
    const auto fallbacks = NoteDatabase::fallbackDocuments({id}, copy, nullptr);
    NoteDatabase::removeScratchCopy(copy);
    ASSERT_TRUE(fallbacks.contains(id));
    // The newest version with words, past the blank one on top and before the older "first words".
    EXPECT_EQ(fallbacks.at(id).plainText(), "second words");
  }
}

TEST_F(NoteLifecycleTest, RestoreWritesAnOpaqueNewestVersionAsStored) {
  commitNotes(*db_, {textNote(1, "text")}, "Seed");
  commitStoredDocument(*db_, noteID(1), "'" + std::string(kOpaqueDocument) + "'", "Opaque");
  commitBlank(*db_, noteID(1), "Empty");
  // The blank version on top is passed over, and the opaque one below it counts as content
  // although its JSON is not decoded.
  ASSERT_EQ(db_->lastNonEmptyDocument(noteID(1))->opaqueJSON, std::string(kOpaqueDocument));
  ASSERT_EQ(db_->retire({noteID(1)}, "Retire").archived.size(), 1u);
  EXPECT_TRUE(db_->restore({noteID(1)}, "Restore"));
  // The same bytes go back into the row; encoding the document anew could change them.
  EXPECT_EQ(row(noteID(1))->at(2), std::string(kOpaqueDocument));
}

TEST_F(NoteLifecycleTest, LastNonEmptyDocumentSkipsBlankVersions) {
  commitNotes(*db_, {textNote(1, "older text"), textNote(2, " ")}, "Seed");
  commitNotes(*db_, {textNote(1, "\t")}, "Blank");
  // The tab alone counts as blank, so the search goes on to the commit before it.
  EXPECT_EQ(db_->lastNonEmptyDocument(noteID(1)), document::SemanticDocument::legacy("older text", noteID(1)));
  // A note that held only white space and a note that never existed give the same empty answer.
  EXPECT_EQ(db_->lastNonEmptyDocument(noteID(2)), std::nullopt);
  EXPECT_EQ(db_->lastNonEmptyDocument(noteID(3)), std::nullopt);
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
}

// A version-1 text that was not UTF-8 is history's last content of a note emptied before the
// upgrade; restoring it must write a document every later load can read.
TEST_F(NoteLifecycleTest, RestoreOfANonUtf8LegacyTextWritesReadableJSON) {
  // Closes the library opened by SetUp; this test needs one that starts in the version-1 layout.
  db_.reset();
  const std::string path = folder_.path("legacy.vaskmere");
  const std::string id = noteID(1).upperText();
  // Two commits: first a lone FF byte, which is not UTF-8, then an empty text. The bad byte is
  // therefore found only in history.
  executeSQL(path,
             "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at TEXT, updated_at TEXT);"
             "INSERT INTO notes VALUES ('" + id + "', CAST(x'FF' AS TEXT), '2024-01-01T00:00:00Z', "
             "'2024-01-01T00:00:00Z'); SELECT vask_commit('-A', '-m', 'Bad bytes');"
             "UPDATE notes SET text = '' WHERE id = '" + id + "'; SELECT vask_commit('-A', '-m', 'Blank');");
  db_ = std::make_unique<NoteDatabase>(path);

  const auto retirement = db_->retire({noteID(1)}, "Retire");
  // The unreadable byte counts as content, so the note is archived and not deleted.
  ASSERT_EQ(retirement.archived, (std::unordered_set<Uuid>{noteID(1)}));
  const auto fallback = db_->lastNonEmptyDocument(noteID(1));
  ASSERT_TRUE(fallback);
  // History hands over the raw byte, with version 0 to tell it from a decoded document.
  EXPECT_EQ(fallback->opaqueJSON, "\xFF");
  EXPECT_EQ(fallback->version, 0);

  EXPECT_TRUE(db_->restore({noteID(1)}, "Restore"));
  const auto notes = db_->loadNotes();
  ASSERT_EQ(notes.size(), 1u);
  // EF BF BD is U+FFFD, the replacement character: the restore writes a readable text in place of
  // the raw byte, which would not be valid JSON.
  EXPECT_EQ(notes.front().document, document::SemanticDocument::legacy("\xEF\xBF\xBD", noteID(1)));
  EXPECT_EQ(querySQL(path, "SELECT json_valid(document) FROM notes"), (std::vector<Vaskmere::Row>{{"1"}}));
}

// Another connection commits between the history pre-read and the write lock on some attempts.
class InterferingOpener {
 public:
  InterferingOpener(std::string path, int interferences) : path_(std::move(path)), left_(interferences) {}

  NoteDatabase::ReaderOpener opener() {
    // Captures this, so the object has to live as long as the database may still call the opener.
    return [this](const std::string& path) {
      // Each attempt opens a reader for the head, one for the note's history, then one for the
      // head under the lock: commit while the history is read.
      if (++opened_ % 3 == 2 && left_ > 0) {
        --left_;
        // The commit moves the head after the attempt has read it, so the later look under the
        // lock finds another one. With readers counted from 1 this happens at 2, 5 and 8, and the
        // count in the key keeps the inserted rows apart.
        executeSQL(path_, "INSERT INTO app_metadata (key, value) VALUES ('interference-" + std::to_string(opened_) +
                              "', 1); SELECT vask_commit('-A', '-m', 'Interference');");
      }
      // A reader is opened in either case; the interference comes before it and does not replace
      // it.
      return std::make_unique<Vaskmere>(path);
    };
  }

 private:
  std::string path_;
  int left_;
  // Runs on across attempts and is not reset, so the remainder by 3 tells which reader of an
  // attempt is being opened.
  int opened_ = 0;
};

TEST_F(NoteLifecycleTest, ACommitBetweenPreReadAndLockRetriesUpToThreeAttempts) {
  struct Case {
    int interferences;
    bool succeeds;
  };
  // One interference spoils the first attempt and the second succeeds; two leave the third to
  // succeed; three spoil every attempt.
  for (const Case c : {Case{1, true}, Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.interferences);
    LibraryFolder folder;
    NoteDatabase db(folder.path());
    commitNotes(db, {textNote(1, "text")}, "Seed");
    // Blank with words in an earlier commit, so that retire has to read the note's history, which
    // is where the interference takes place.
    commitNotes(db, {textNote(1, "")}, "Empty");
    InterferingOpener interfering(folder.path(), c.interferences);
    db.setReaderOpener(interfering.opener());
    if (c.succeeds) {
      EXPECT_EQ(db.retire({noteID(1)}, "Retire").archived, (std::unordered_set<Uuid>{noteID(1)}));
      EXPECT_EQ(commitMessages(db).front(), "Retire");
    } else {
      try {
        db.retire({noteID(1)}, "Retire");
        FAIL() << "three stale attempts must fail";
      } catch (const NoteDatabase::Failure& failure) {
        EXPECT_STREQ(failure.what(), "vaskmere: committed history changed repeatedly during lifecycle operation; retry");
      }
      // The failed retire left the note live, with no part of the operation written.
      EXPECT_FALSE(querySQL(folder.path(), "SELECT archived_at FROM notes").front().front());
      // A later operation commits on top of the other connection's commits.
      db.setReaderOpener({});
      EXPECT_EQ(db.retire({noteID(1)}, "Retire").archived.size(), 1u);
      const auto messages = commitMessages(db);
      EXPECT_EQ(messages.at(0), "Retire");
      EXPECT_EQ(messages.at(1), "Interference");
    }
    // Shows that every planned interference took place; without this a success could mean that no
    // attempt was ever disturbed.
    EXPECT_EQ(querySQL(folder.path(), "SELECT count(*) FROM vask_log WHERE message = 'Interference'"),
              (std::vector<Vaskmere::Row>{{std::to_string(c.interferences)}}));
  }
}

}  // namespace
}  // namespace pallimer
