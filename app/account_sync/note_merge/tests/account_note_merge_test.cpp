// The merge by latest write on two small libraries that share a base and diverge: each side's
// change to a different field survives, the later write wins a field both changed, a deletion
// loses to an edit, and whatever cannot be resolved leaves the library as it was before the pull.
#include <gtest/gtest.h>

#include "app/account_sync/note_merge/account_note_import_failure.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_sync/note_merge/open_transaction.h"
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/note_database/tests/library_fixture.h"

namespace pallimer::testing {
namespace {

// Falls between kEarlier and kLater, but the expected winners follow from updated_at, not from
// this value.
const char* const kArchived = "2024-02-01T10:00:08Z";
// The same word in two normal forms: kNFC has one two-byte character for the last letter (5 bytes
// in all), kNFD a plain e plus a combining accent (6 bytes). They are canonically equal but differ
// byte for byte, so a check on raw texts can tell which side's document was kept.
const std::string kNFC = "caf\u00e9";
const std::string kNFD = "cafe\u0301";

// Holds the paths of two library files in one folder. A test calls diverge to build both files,
// then opens ours and pulls theirs into it.
class NoteMergeTest : public ::testing::Test {
 protected:
  // Base: note 1 "base", note 2 "other"; our and their edits are then committed on each side.
  void diverge(const std::vector<Values>& ourRows, const std::vector<Values>& theirRows, bool weDelete = false,
               bool theyDelete = false) {
    {
      // The inner block closes this connection before the file is copied below.
      NoteDatabase base(ours);
      putRows(base.db(), {noteRow(1, "base", kBaseTime), noteRow(2, "other", kBaseTime)});
      commitAll(base.db(), "Base");
    }
    // The copy has to come after the base commit: the shared commit is what lets the merge tell a
    // field one side changed from a field both changed. The copy throws if theirs already exists,
    // so a test that calls diverge in a loop removes both files first.
    copyLibrary(ours, theirs);
    edit(ours, ourRows, weDelete);
    edit(theirs, theirRows, theyDelete);
  }
  // Replaces or adds whole rows, then deletes note 1 if asked, all in one commit. The deletion
  // runs last, so it would also remove a note 1 passed in the rows.
  static void edit(const std::string& path, const std::vector<Values>& rows, bool deletes) {
    NoteDatabase database(path);
    putRows(database.db(), rows);
    if (deletes) deleteNote(database.db(), 1);
    commitAll(database.db(), "Edit");
  }

  // Declared before the two paths because members are initialised in declaration order and both
  // paths are built from it.
  LibraryFolder folder;
  std::string ours = folder.path("ours.vaskmere");
  std::string theirs = folder.path("theirs.vaskmere");
};

// One divergence of note 1 and its expected row after the pull. Note 2 is not listed because the
// test expects it to keep its base row in each case.
struct ConflictCase {
  const char* name;
  std::vector<Values> ours;  // empty with weDelete
  std::vector<Values> theirs;
  bool weDelete;
  bool theyDelete;
  Values merged;  // note 1 afterwards
};

// In the first case the base has the text "base", no archive and kBaseTime. We change the text at
// :05 and they archive at :09. Only we changed document and only they changed archived_at, so both
// changes stay; both sides changed updated_at, so the later :09 is taken. The merged row is
// therefore one that neither side had written.
TEST_F(NoteMergeTest, ResolvesEachConflictFieldByFieldWithTheLaterWrite) {
  const ConflictCase cases[] = {
      {"our text, their archive: both kept, their later updated_at",
       {noteRow(1, "ours", kEarlier)}, {noteRow(1, "base", kLater, kArchived)}, false, false,
       noteRow(1, "ours", kLater, kArchived)},
      {"our archive, their text: both kept, our later updated_at",
       {noteRow(1, "base", kLater, kArchived)}, {noteRow(1, "theirs", kEarlier)}, false, false,
       noteRow(1, "theirs", kLater, kArchived)},
      {"both changed the text: ours is later",
       {noteRow(1, "ours", kLater)}, {noteRow(1, "theirs", kEarlier)}, false, false, noteRow(1, "ours", kLater)},
      {"both changed the text: theirs is later",
       {noteRow(1, "ours", kEarlier)}, {noteRow(1, "theirs", kLater)}, false, false, noteRow(1, "theirs", kLater)},
      {"we deleted, they edited: their note is back",
       {}, {noteRow(1, "theirs", kEarlier)}, true, false, noteRow(1, "theirs", kEarlier)},
      {"they deleted, we edited: our note stays",
       {noteRow(1, "ours", kEarlier)}, {}, false, true, noteRow(1, "ours", kEarlier)},
      // One instant in two forms: the texts' bytes decide at updated_at, and "Z" sorts after ".".
      {"a tie of :09Z and :09.000Z, ours whole", {noteRow(1, "same", "2024-02-01T10:00:09Z")},
       {noteRow(1, "same", "2024-02-01T10:00:09.000Z")}, false, false, noteRow(1, "same", "2024-02-01T10:00:09Z")},
      {"a tie of :09.000Z and :09Z, theirs whole", {noteRow(1, "same", "2024-02-01T10:00:09.000Z")},
       {noteRow(1, "same", "2024-02-01T10:00:09Z")}, false, false, noteRow(1, "same", "2024-02-01T10:00:09Z")},
      {"a tie in two zones: the greater document wins", {noteRow(1, "alpha", "2024-02-01T11:00:09+01:00")},
       {noteRow(1, "beta", "2024-02-01T10:00:09Z")}, false, false, noteRow(1, "beta", "2024-02-01T10:00:09Z")},
      // Canonically equal documents are no change against each other: ours is kept byte for byte.
      {"an NFD document equal to our NFC one", {noteRow(1, kNFC, kEarlier)}, {noteRow(1, kNFD, kLater)}, false, false,
       noteRow(1, kNFC, kLater)},
      {"a later fraction of a second wins", {noteRow(1, "ours", "2024-02-01T10:00:09.000000002Z")},
       {noteRow(1, "theirs", "2024-02-01T10:00:09.000000001Z")}, false, false,
       noteRow(1, "ours", "2024-02-01T10:00:09.000000002Z")},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so files left by the previous case would make the copy in
    // diverge fail and bring old rows and history into this case.
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    diverge(c.ours, c.theirs, c.weDelete, c.theyDelete);
    NoteDatabase database(ours);
    ASSERT_NO_THROW(pullTheirs(database.db()));
    const auto rows = noteRows(database.db());
    ASSERT_EQ(rows.size(), 2u);
    // This compares raw column texts, not AccountNoteRow's canonical equality, so a merge that
    // swapped our NFC document for their NFD one would fail here.
    EXPECT_EQ(rows[0], c.merged);
    EXPECT_EQ(rows[1], noteRow(2, "other", kBaseTime));
    const auto messages = commitMessages(database.db());
    EXPECT_EQ(messages.front(), AccountNoteMerge::kMergeMessage);
    // One merge commit has to cover the whole resolution, and the line above requires it to be the
    // head.
    EXPECT_EQ(countOf(messages, AccountNoteMerge::kMergeMessage), 1u);
    EXPECT_TRUE(database.db().query("SELECT * FROM vask_status").empty());
    EXPECT_TRUE(database.db().query("SELECT * FROM vask_conflicts").empty());
  }
}

TEST_F(NoteMergeTest, CheckpointsUncommittedWorkOnlyWhenThereIsSome) {
  for (const bool dirty : {false, true}) {
    SCOPED_TRACE(dirty ? "dirty" : "clean");
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    // Their edit of note 2 merges cleanly: no conflict, no merge commit.
    diverge({noteRow(1, "ours", kLater)}, {noteRow(2, "theirs", kLater)});
    NoteDatabase database(ours);
    // putRows does not commit, so note 3 is only uncommitted work when the pull starts. It has to
    // come through the pull and be recorded by exactly one checkpoint commit.
    if (dirty) putRows(database.db(), {noteRow(3, "unsaved", kLater)});
    ASSERT_NO_THROW(pullTheirs(database.db()));
    const auto messages = commitMessages(database.db());
    EXPECT_EQ(countOf(messages, AccountNoteMerge::kCheckpointMessage), dirty ? 1u : 0u);
    EXPECT_EQ(countOf(messages, AccountNoteMerge::kMergeMessage), 0u);
    const auto rows = noteRows(database.db());
    ASSERT_EQ(rows.size(), dirty ? 3u : 2u);
    EXPECT_EQ(rows[0], noteRow(1, "ours", kLater));
    EXPECT_EQ(rows[1], noteRow(2, "theirs", kLater));
    EXPECT_FALSE(isInsideTransaction(database.db()));
  }
}

// Note 1 conflicts as well, in a way the merge could resolve by itself. The test shows that one
// conflict in another table refuses the whole pull, with no partly resolved notes left behind.
TEST_F(NoteMergeTest, AConflictOutsideNotesLeavesTheLibraryAsBeforeThePull) {
  diverge({noteRow(1, "ours", kLater)}, {noteRow(1, "theirs", kEarlier)});
  {
    NoteDatabase database(ours);
    // Both sides write the same key with different values, 1 here and 2 in theirs, which makes the
    // conflict outside notes.
    database.db().execute("INSERT OR REPLACE INTO app_metadata VALUES ('colour', 1)");
    commitAll(database.db(), "Ours");
  }
  {
    NoteDatabase database(theirs);
    database.db().execute("INSERT OR REPLACE INTO app_metadata VALUES ('colour', 2)");
    commitAll(database.db(), "Theirs");
  }
  NoteDatabase database(ours);
  // Everything in ours is committed at this point, so an unchanged head afterwards rules out a
  // checkpoint commit as well as a merge commit.
  const auto head = headOf(database.db());
  const auto rows = noteRows(database.db());
  const auto metadata = database.db().query("SELECT * FROM app_metadata ORDER BY key");
  try {
    pullTheirs(database.db());
    FAIL() << "the pull succeeded";
  } catch (const Vaskmere::Error& error) {
    // The test relies on the word "conflict" appearing in the error text, so a reworded message
    // has to keep it.
    EXPECT_NE(std::string(error.what()).find("conflict"), std::string::npos) << error.what();
  }
  EXPECT_EQ(headOf(database.db()), head);
  EXPECT_EQ(noteRows(database.db()), rows);
  EXPECT_EQ(database.db().query("SELECT * FROM app_metadata ORDER BY key"), metadata);
  EXPECT_TRUE(database.db().query("SELECT * FROM vask_status").empty());
  EXPECT_FALSE(isInsideTransaction(database.db()));
}

// The fixture writes rows unchecked, so the bad updated_at can be committed in theirs and is only
// rejected during the pull. Ours also holds an uncommitted note 3, so a checkpoint is expected
// before the failure.
TEST_F(NoteMergeTest, AMalformedConflictRowRollsBackButKeepsTheCheckpoint) {
  Values malformed = noteRow(1, "theirs", kLater);
  malformed[3] = "yesterday";
  diverge({noteRow(1, "ours", kEarlier)}, {malformed});
  NoteDatabase database(ours);
  putRows(database.db(), {noteRow(3, "unsaved", kEarlier)});
  try {
    pullTheirs(database.db());
    FAIL() << "the pull succeeded";
  } catch (const AccountNoteImportFailure& failure) {
    EXPECT_EQ(failure.kind(), AccountNoteImportFailure::Kind::malformedRow);
  }
  // The checkpoint being the head shows two things: the rollback did not undo it, and no merge
  // commit followed it.
  EXPECT_EQ(commitMessages(database.db()).front(), AccountNoteMerge::kCheckpointMessage);
  // Our note 1 keeps its own text and time, and note 3 survives because the checkpoint had already
  // recorded it.
  EXPECT_EQ(noteRows(database.db()),
            (std::vector<Vaskmere::Row>{noteRow(1, "ours", kEarlier), noteRow(2, "other", kBaseTime),
                                        noteRow(3, "unsaved", kEarlier)}));
  EXPECT_TRUE(database.db().query("SELECT * FROM vask_status").empty());
  EXPECT_FALSE(isInsideTransaction(database.db()));
}

// The remote "nowhere" was never added, so the engine's pull itself fails and there are no
// conflicts to resolve. The callback's error has to reach the caller, with the transaction ended
// and the head unmoved.
TEST_F(NoteMergeTest, APullFailureWithoutConflictsIsReportedAndRolledBack) {
  diverge({noteRow(1, "ours", kLater)}, {noteRow(2, "theirs", kLater)});
  NoteDatabase database(ours);
  const auto head = headOf(database.db());
  EXPECT_THROW(AccountNoteMerge::pull(database.db(), [&] { database.db().execute("SELECT vask_pull('nowhere', 'main')"); }),
               Vaskmere::Error);
  EXPECT_EQ(headOf(database.db()), head);
  EXPECT_FALSE(isInsideTransaction(database.db()));
}

}  // namespace
}  // namespace pallimer::testing
